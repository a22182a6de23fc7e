#include "routes/DecodeBudget.h"

DecodeBudget::DecodeBudget(qint64 totalPixels)
    : m_total(totalPixels)
{ }

DecodeBudget::Lease::Lease(DecodeBudget *budget, qint64 pixels)
    : m_budget(budget)
    , m_pixels(pixels)
{ }

DecodeBudget::Lease::Lease(Lease &&other) noexcept
    : m_budget(other.m_budget)
    , m_pixels(other.m_pixels)
{
    other.m_budget = nullptr;
}

DecodeBudget::Lease::~Lease()
{
    if (m_budget)
        m_budget->giveBack(m_pixels);
}

std::optional<DecodeBudget::Lease> DecodeBudget::take(qint64 pixels)
{
    if (pixels < 0 || pixels > m_total)
        return std::nullopt;
    QMutexLocker lock(&m_mutex);
    ++m_waiting;
    while (m_taken + pixels > m_total)
        m_freed.wait(&m_mutex);
    --m_waiting;
    m_taken += pixels;
    return Lease(this, pixels);
}

int DecodeBudget::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return m_waiting;
}

void DecodeBudget::giveBack(qint64 pixels)
{
    QMutexLocker lock(&m_mutex);
    m_taken -= pixels;
    m_freed.wakeAll();
}
