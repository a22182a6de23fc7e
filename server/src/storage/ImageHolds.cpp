/*
 * Counts the uploads in flight for each image hash under one mutex. hold() raises the count, and a
 * Hold's destructor lowers it through release(). forgetUnlessHeld() runs its callback while
 * holding that same mutex, so no hold can begin in the middle of a removal.
 */
#include "storage/ImageHolds.h"

ImageHolds::Hold::Hold(ImageHolds *holds, QString sha256)
    : m_holds(holds)
    , m_sha256(std::move(sha256))
{ }

ImageHolds::Hold::Hold(Hold &&other) noexcept
    : m_holds(std::exchange(other.m_holds, nullptr))
    , m_sha256(std::move(other.m_sha256))
{ }

ImageHolds::Hold::~Hold()
{
    if (m_holds)
        m_holds->release(m_sha256);
}

ImageHolds::Hold ImageHolds::hold(const QString &sha256)
{
    QMutexLocker lock(&m_mutex);
    ++m_held[sha256];
    return Hold(this, sha256);
}

void ImageHolds::forgetUnlessHeld(const QString &sha256, const std::function<void()> &forget)
{
    QMutexLocker lock(&m_mutex);
    if (m_held.contains(sha256))
        return;
    forget();
}

void ImageHolds::release(const QString &sha256)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_held.find(sha256);
    if (it != m_held.end() && --*it == 0)
        m_held.erase(it);
}
