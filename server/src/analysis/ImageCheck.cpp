/*
 * Tells a real PNG, JPEG or WebP picture from bytes that only start like one, by reading the
 * header and decoding at most kCheckedRows rows with that format's own library. check() picks the
 * format from the leading signature and hands the bytes to one checker. Each checker fills an
 * ImageHeader and asks the optional Admission before any row is decoded. It turns failure into an
 * error text, with *refused telling a refusal apart from a bad file. libpng and libjpeg report
 * errors by longjmp, so their reads run in helpers that call setjmp, while the outer function
 * creates and destroys the decoder around that call.
 */
#include "analysis/ImageCheck.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <vector>
#include <webp/decode.h>

namespace {

// Dimensions no screenshot reaches, refused before a row is allocated.
constexpr int kMaxSide = 1 << 16;

// Reader state for pngRead: the whole file in memory, the read position, and the jump buffer
// pngFail returns through. It is both the I/O pointer and the error pointer of the libpng struct.
struct PngSource
{
    const unsigned char *data;
    size_t size;
    size_t offset;
    std::jmp_buf *jump;
};

void pngRead(png_structp png, png_bytep out, size_t length)
{
    auto *source = static_cast<PngSource *>(png_get_io_ptr(png));
    // offset never passes size, so the subtraction cannot wrap. A request beyond the end raises a
    // libpng error, which pngFail turns into a longjmp, so a truncated file fails rather than
    // being read past its end.
    if (length > source->size - source->offset)
        png_error(png, "truncated");
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

void pngFail(png_structp png, png_const_charp)
{
    auto *source = static_cast<PngSource *>(png_get_error_ptr(png));
    std::longjmp(*source->jump, 1);
}

void pngQuiet(png_structp, png_const_charp) { }

// Only plain values live in the frame that longjmp leaves; the row buffer is
// allocated by the caller.
bool readPngRows(png_structp png, png_infop info, ImageHeader *header, std::vector<unsigned char> *row,
                 std::jmp_buf *jump, const ImageCheck::Admission &admit, bool *refused)
{
    // Any libpng error after this point lands here with setjmp returning 1, and the function
    // reports failure; checkPng then destroys the decoder.
    if (setjmp(*jump))
        return false;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    header->width = int(width);
    header->height = int(height);
    header->bitsPerSample = depth;
    header->palette = colour == PNG_COLOR_TYPE_PALETTE;
    header->interlaced = interlace != PNG_INTERLACE_NONE;
    header->channels = png_get_channels(png, info);
    // A zero side, or one over kMaxSide, counts as not decodable rather than refused.
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return false;
    if (admit && !admit(*header)) {
        *refused = true;
        return false;
    }
    // Seven for an interlaced image, one otherwise; png_read_update_info then gives the row size
    // that row is resized to.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    row->resize(png_get_rowbytes(png, info));
    // An interlaced image's first pass holds only some of its rows.
    const png_uint_32 rows = passes > 1 ? 1 : std::min<png_uint_32>(height, ImageCheck::kCheckedRows);
    for (png_uint_32 i = 0; i < rows; ++i)
        png_read_row(png, row->data(), nullptr);
    return true;
}

std::optional<ImageHeader> checkPng(const QByteArray &bytes, QString *error, const ImageCheck::Admission &admit,
                                    bool *refused)
{
    std::jmp_buf jump;
    PngSource source{reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), 0, &jump};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngFail, pngQuiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        *error = QStringLiteral("the PNG decoder could not start");
        return std::nullopt;
    }
    png_set_read_fn(png, &source, pngRead);
    // Makes libpng itself reject a larger declared side while reading the header, which ends in
    // the same longjmp.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    ImageHeader header;
    header.format = ImageHeader::Format::png;
    std::vector<unsigned char> row;
    const bool ok = readPngRows(png, info, &header, &row, &jump, admit, refused);
    png_destroy_read_struct(&png, &info, nullptr);
    // Refusal is tested first because a refused read also returns false.
    if (*refused) {
        *error = QStringLiteral("the image is too large to check");
        return std::nullopt;
    }
    if (!ok) {
        *error = QStringLiteral("the file is not a PNG image that decodes");
        return std::nullopt;
    }
    return header;
}

// manager is the first member, so the err pointer libjpeg hands to jpegFail can be cast back to
// the whole struct to reach its jump buffer.
struct JpegErrors
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegErrors *>(info->err)->jump, 1);
}

void jpegQuiet(j_common_ptr, int) { }

bool readJpegRows(jpeg_decompress_struct *info, JpegErrors *errors, const QByteArray &bytes, ImageHeader *header,
                  std::vector<unsigned char> *row, const ImageCheck::Admission &admit, bool *refused)
{
    // libjpeg's error_exit lands here; the caller's jpeg_destroy_decompress frees whatever was
    // allocated.
    if (setjmp(errors->jump))
        return false;
    jpeg_mem_src(info, reinterpret_cast<const unsigned char *>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(info, TRUE) != JPEG_HEADER_OK)
        return false;
    header->width = int(info->image_width);
    header->height = int(info->image_height);
    header->channels = info->num_components;
    header->bitsPerSample = 8;
    if (info->image_width == 0 || info->image_height == 0 || info->image_width > kMaxSide
        || info->image_height > kMaxSide)
        return false;
    // The sum is taken before admission so the callback can count it. A grey 1920×1080 progressive
    // JPEG has 240×135 blocks of 64 two-byte coefficients: 4,147,200 bytes.
    if (jpeg_has_multiple_scans(info)) {
        // Each component keeps one 8x8 block of 16-bit coefficients per
        // block of its own (possibly subsampled) resolution.
        for (int i = 0; i < info->num_components; ++i) {
            const jpeg_component_info &component = info->comp_info[i];
            header->coefficientBytes
                += qint64(component.width_in_blocks) * component.height_in_blocks * DCTSIZE2 * qint64(sizeof(JCOEF));
        }
    }
    if (admit && !admit(*header)) {
        *refused = true;
        return false;
    }
    // A progressive image is buffered whole before its first row: keep
    // that within bounds, and refuse what needs more (no backing store).
    info->mem->max_memory_to_use = 256L * 1024 * 1024;
    jpeg_start_decompress(info);
    row->resize(size_t(info->output_width) * size_t(info->output_components));
    JSAMPROW rows[1] = {row->data()};
    // jpeg_read_scanlines advances output_scanline, so the loop stops after min(height, 16) rows;
    // any row not delivered counts as failure.
    const JDIMENSION wanted = std::min<JDIMENSION>(info->output_height, ImageCheck::kCheckedRows);
    while (info->output_scanline < wanted) {
        if (jpeg_read_scanlines(info, rows, 1) != 1)
            return false;
    }
    // Ends the decompression with rows left unread, which jpeg_finish_decompress would not accept.
    jpeg_abort_decompress(info);
    return true;
}

std::optional<ImageHeader> checkJpeg(const QByteArray &bytes, QString *error, const ImageCheck::Admission &admit,
                                     bool *refused)
{
    // Both are zero-initialised. error_exit and emit_message are replaced after jpeg_std_error
    // fills in the defaults, so a failure jumps back instead of exiting and messages stay silent.
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.emit_message = jpegQuiet;
    jpeg_create_decompress(&info);
    ImageHeader header;
    header.format = ImageHeader::Format::jpeg;
    std::vector<unsigned char> row;
    const bool ok = readJpegRows(&info, &errors, bytes, &header, &row, admit, refused);
    jpeg_destroy_decompress(&info);
    if (*refused) {
        *error = QStringLiteral("the image is too large to check");
        return std::nullopt;
    }
    if (!ok) {
        *error = QStringLiteral("the file is not a JPEG image that decodes");
        return std::nullopt;
    }
    return header;
}

std::optional<ImageHeader> checkWebp(const QByteArray &bytes, QString *error, const ImageCheck::Admission &admit,
                                     bool *refused)
{
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.constData());
    const size_t size = size_t(bytes.size());
    WebPDecoderConfig config;
    // WebPGetFeatures reads only the bitstream header; an animated file is treated as not
    // decodable.
    if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK
        || config.input.has_animation || config.input.width <= 0 || config.input.height <= 0) {
        *error = QStringLiteral("the file is not a WebP image that decodes");
        return std::nullopt;
    }
    ImageHeader header;
    header.format = ImageHeader::Format::webp;
    header.width = config.input.width;
    header.height = config.input.height;
    header.channels = config.input.has_alpha ? 4 : 3;
    // The error is set here because nothing needs freeing yet.
    if (admit && !admit(header)) {
        *refused = true;
        *error = QStringLiteral("the image is too large to check");
        return std::nullopt;
    }
    // Decoding only the top rows keeps the output buffer to those rows.
    config.options.use_cropping = 1;
    config.options.crop_left = 0;
    config.options.crop_top = 0;
    config.options.crop_width = header.width;
    config.options.crop_height = std::min(header.height, ImageCheck::kCheckedRows);
    config.output.colorspace = MODE_RGBA;
    const bool ok = WebPDecode(data, size, &config) == VP8_STATUS_OK;
    // Frees the decoder's output buffer whether or not the decode succeeded.
    WebPFreeDecBuffer(&config.output);
    if (!ok) {
        *error = QStringLiteral("the file is not a WebP image that decodes");
        return std::nullopt;
    }
    return header;
}

} // namespace

namespace ImageCheck {

std::optional<ImageHeader> check(const QByteArray &bytes, QString *error, const Admission &admit, bool *refused)
{
    // A null refused is pointed at a local, so the checkers can always write through it.
    bool refusedHere = false;
    if (!refused)
        refused = &refusedHere;
    *refused = false;
    if (bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return checkPng(bytes, error, admit, refused);
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return checkJpeg(bytes, error, admit, refused);
    // The four bytes after RIFF hold a size, so the WEBP tag is looked for at offset 8. The size
    // test makes sure those four bytes exist.
    if (bytes.size() >= 12 && bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP")
        return checkWebp(bytes, error, admit, refused);
    *error = QStringLiteral("the file is not a PNG, JPEG or WebP image");
    return std::nullopt;
}

} // namespace ImageCheck
