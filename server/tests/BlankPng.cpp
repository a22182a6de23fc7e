#include "BlankPng.h"

#include <png.h>
#include <vector>

namespace {

void append(png_structp png, png_bytep data, size_t length)
{
    static_cast<QByteArray *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

void flush(png_structp) { }

// Writes the signature, the header and rows (all of them when -1) of a
// blank picture.
QByteArray writeBlank(int width, int height, int bitDepth, int channels, bool interlaced, int rows)
{
    static const int colourTypes[]
        = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info)
        return {};
    // Nothing here can fail on a well-formed request but allocation; a
    // failure ends the test process through libpng's default handler.
    png_set_write_fn(png, &out, append, flush);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), bitDepth, colourTypes[channels - 1],
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    // libpng writes compressed data out only as its buffer fills: a small
    // buffer puts all but the last few bytes of a truncated picture's rows
    // into the file.
    if (rows >= 0)
        png_set_compression_buffer_size(png, 64);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    std::vector<png_byte> row(size_t(width) * size_t(channels) * size_t(bitDepth / 8), 0);
    if (rows >= 0) {
        for (int y = 0; y < rows; ++y)
            png_write_row(png, row.data());
        png_write_flush(png);
    } else {
        for (int pass = 0; pass < passes; ++pass) {
            for (int y = 0; y < height; ++y)
                png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace

QByteArray blankPng(int width, int height, int bitDepth, int channels, bool interlaced)
{
    return writeBlank(width, height, bitDepth, channels, interlaced, -1);
}

QByteArray truncatedPng(int width, int height, int bitDepth, int channels, int rows, const QByteArray &trailer)
{
    return writeBlank(width, height, bitDepth, channels, false, rows) + trailer;
}
