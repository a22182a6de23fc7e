#pragma once

#include <QMutex>
#include <QWaitCondition>
#include <optional>

// Pixels being decoded at the same time, across all analysis workers. A
// decoded image costs several bytes per pixel, and a small compressed file
// can declare a huge one: each worker takes its image's share of the budget
// before decoding and waits while the others' shares leave no room.
class DecodeBudget
{
public:
    // About four 5K screenshots at once, or one image of the largest size
    // the analysis accepts.
    static constexpr qint64 kDefaultPixels = 120'000'000;

    explicit DecodeBudget(qint64 totalPixels = kDefaultPixels);

    // The share of one image; gives it back when it goes out of scope.
    class Lease
    {
    public:
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&) = delete;
        Lease(const Lease &) = delete;
        ~Lease();

    private:
        friend class DecodeBudget;
        Lease(DecodeBudget *budget, qint64 pixels);
        DecodeBudget *m_budget;
        qint64 m_pixels;
    };

    // Waits until pixels fit beside the shares taken; none (at once) when
    // they exceed the whole budget, so a waiter can never wait for good.
    std::optional<Lease> take(qint64 pixels);

    qint64 totalPixels() const { return m_total; }
    int waiting() const;

private:
    void giveBack(qint64 pixels);

    const qint64 m_total;
    mutable QMutex m_mutex;
    QWaitCondition m_freed;
    qint64 m_taken = 0;
    int m_waiting = 0;
};
