#include "routes/DecodeBudget.h"

#include "analysis/PagePreparation.h"

#include <algorithm>

DecodeBudget::DecodeBudget(qint64 totalBytes)
    : m_total(totalBytes)
{ }

// Measured with decode_memory_bench (peak resident bytes per pixel with
// Debian's libpng, libjpeg-turbo, libwebp, Leptonica, Tesseract and Qt, on
// blank pictures of 4 to 81 megapixels); each figure below is at or above
// what was measured.
namespace {

// The OCR engine's own structures and the decoders' fixed buffers, whatever
// the picture's size (about 20 MiB measured).
constexpr qint64 kFixedBytes = 32LL * 1024 * 1024;

// The decoded picture: one byte a pixel for grey and palette images, four
// for everything with colour or alpha.
qint64 pictureBytesPerPixel(const ImageHeader &header)
{
    return header.channels == 1 ? 1 : 4;
}

} // namespace

qint64 DecodeBudget::bytesFor(const ImageHeader &header)
{
    const qint64 pixels = header.pixels();
    const qint64 picture = pictureBytesPerPixel(header);
    // A PNG is read whole into rows at its own sample depth before the
    // picture is made from them; a WebP keeps a full buffer of its own
    // beside the picture (measured: 12.8 bytes a pixel at the peak, lossy or
    // not). A JPEG is converted a row at a time, but one in several scans
    // keeps all its coefficients until the last (6 bytes a pixel for 4:4:4
    // colour: 10 at the peak with the picture).
    qint64 rows = 0;
    switch (header.format) {
    case ImageHeader::Format::png:
        rows = header.palette ? 1 : qint64(header.channels) * (header.bitsPerSample > 8 ? 2 : 1);
        break;
    case ImageHeader::Format::webp:
        rows = 4;
        break;
    case ImageHeader::Format::jpeg:
        break;
    }
    const bool alpha = header.channels == 2 || header.channels == 4;
    const qint64 decoding = pixels * (rows + picture) + header.coefficientBytes;
    // The picture and the grey image; with alpha also the white page it is
    // laid on, the alpha mask and the blend (13 bytes a pixel measured for
    // RGBA, 8 or 16 bits, and grey with alpha).
    const qint64 greying = pixels * (picture + (alpha ? 3 * picture : 0) + 1);
    // The grey image and the prepared page (turned dark on light, enlarged
    // at most 2.5 times each way and to no more than kMaxScaledPixels, or
    // left at its size) with the reader's own copies of it: 4 bytes a pixel
    // measured for a grey picture read at its size.
    const qint64 page = std::max(pixels, std::min(pixels * 25 / 4, PagePreparation::kMaxScaledPixels));
    const qint64 reading = pixels + 3 * page;
    return std::max({decoding, greying, reading}) + kFixedBytes;
}

qint64 DecodeBudget::checkBytesFor(const ImageHeader &header)
{
    // A few rows of at most eight bytes a pixel beside the coefficients
    // (measured: 6.0 bytes a pixel for a progressive 4:4:4 JPEG, 2.0 for a
    // grey one, under 0.1 for everything else).
    return header.coefficientBytes + qint64(header.width) * 8 * 2 * ImageCheck::kCheckedRows;
}

qint64 DecodeBudget::thumbnailBytesFor(const ImageHeader &header)
{
    // Qt scales an 8-bit colour PNG and any JPEG as it reads the rows (under
    // 1.2 bytes a pixel measured, beside a JPEG's coefficients). Anything
    // else it decodes whole first and converts: 6.5 bytes a pixel measured
    // for grey, 8.8 for an interlaced PNG, 12.5 for 16-bit grey and 17 for
    // 16-bit RGBA. (Qt refuses pictures past its own allocation limit.)
    const qint64 pixels = header.pixels();
    qint64 perPixel = 0;
    if (header.format == ImageHeader::Format::jpeg) {
        perPixel = 1;
    } else if (header.format == ImageHeader::Format::webp) {
        // Where Qt has a WebP reader: libwebp's buffer and Qt's picture.
        perPixel = 9;
    } else if (header.bitsPerSample > 8) {
        perPixel = header.channels == 1 ? 13 : 17;
    } else if (header.channels == 1 || header.palette) {
        perPixel = 7;
    } else if (header.interlaced) {
        perPixel = 9;
    } else {
        perPixel = 2;
    }
    return pixels * perPixel + header.coefficientBytes + kFixedBytes;
}

DecodeBudget::Lease::Lease(DecodeBudget *budget, qint64 bytes)
    : m_budget(budget)
    , m_bytes(bytes)
{ }

DecodeBudget::Lease::Lease(Lease &&other) noexcept
    : m_budget(other.m_budget)
    , m_bytes(other.m_bytes)
{
    other.m_budget = nullptr;
}

DecodeBudget::Lease::~Lease()
{
    if (m_budget)
        m_budget->giveBack(m_bytes);
}

std::optional<DecodeBudget::Lease> DecodeBudget::take(qint64 bytes)
{
    if (bytes < 0 || bytes > m_total)
        return std::nullopt;
    QMutexLocker lock(&m_mutex);
    ++m_waiting;
    while (m_taken + bytes > m_total)
        m_freed.wait(&m_mutex);
    --m_waiting;
    m_taken += bytes;
    return Lease(this, bytes);
}

ImageCheck::Admission DecodeBudget::admission(std::optional<Lease> *lease,
                                              std::function<qint64(const ImageHeader &)> bytes)
{
    return [this, lease, bytes = std::move(bytes)](const ImageHeader &header) {
        auto taken = take(bytes(header));
        if (!taken)
            return false;
        lease->emplace(std::move(*taken));
        return true;
    };
}

int DecodeBudget::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return m_waiting;
}

void DecodeBudget::giveBack(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_taken -= bytes;
    m_freed.wakeAll();
}
