#include "routes/DecodeBudget.h"

#include "analysis/ImageCheck.h"
#include "analysis/PagePreparation.h"

#include <algorithm>

DecodeBudget::DecodeBudget(qint64 totalBytes)
    : m_total(totalBytes)
{ }

qint64 DecodeBudget::bytesFor(const ImageHeader &header)
{
    const qint64 pixels = header.pixels();
    // The decoded picture: one byte a pixel for grey and palette images,
    // four for everything with colour or alpha.
    const bool grey = header.channels == 1;
    const qint64 picture = grey ? 1 : 4;
    // A PNG is read whole into rows at its own sample depth before the
    // picture is made from them; a WebP without loss keeps a full ARGB
    // buffer too. A JPEG is converted a row at a time.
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
    const qint64 decoding = pixels * (rows + picture);
    // The picture and the grey image; with alpha also the white page it is
    // laid on, the alpha mask and the blend (measured: 16 bytes a pixel at
    // the peak for RGBA, 8 or 16 bits, with Debian's Leptonica).
    const qint64 greying = pixels * (picture + (alpha ? 3 * picture : 0) + 1);
    // The grey image and the prepared page (turned dark on light, possibly
    // enlarged) with the reader's own copies of it.
    const qint64 reading = pixels + 3 * std::min(4 * pixels, PagePreparation::kMaxScaledPixels);
    return std::max({decoding, greying, reading});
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
