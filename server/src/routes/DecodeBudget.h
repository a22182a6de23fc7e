#pragma once

#include "analysis/ImageCheck.h"

#include <QMutex>
#include <QWaitCondition>
#include <functional>
#include <optional>

// Memory the analysis workers may hold in decoded images at the same time,
// in bytes. A small compressed file can declare a huge picture, and what its
// decode costs depends on its depth and channels, not only its pixels: each
// worker takes its image's share before decoding and waits while the others'
// shares leave no room; an image whose share exceeds the whole budget is not
// decoded at all.
class DecodeBudget
{
public:
    // An 8K screenshot, or a few 5K ones, at once.
    static constexpr qint64 kDefaultBytes = 384LL * 1024 * 1024;

    explicit DecodeBudget(qint64 totalBytes = kDefaultBytes);

    // The most memory the analysis of this image holds at one time: the
    // decoder's rows and picture, the grey copy the reading works on, and
    // the enlarged page it may read from.
    static qint64 bytesFor(const ImageHeader &header);
    // The most memory checking an upload's first rows holds: a few rows,
    // and every coefficient of a JPEG in several scans.
    static qint64 checkBytesFor(const ImageHeader &header);
    // The most memory making a dashboard thumbnail holds: Qt's decoders
    // make the whole picture before it is scaled down.
    static qint64 thumbnailBytesFor(const ImageHeader &header);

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
        Lease(DecodeBudget *budget, qint64 bytes);
        DecodeBudget *m_budget;
        qint64 m_bytes;
    };

    // Waits until bytes fit beside the shares taken; none (at once) when
    // they exceed the whole budget, so a waiter can never wait for good.
    std::optional<Lease> take(qint64 bytes);

    // For ImageCheck::check: takes the share bytes() gives for the header
    // into *lease, where it stays until the caller lets it go; refuses when
    // it exceeds the whole budget.
    ImageCheck::Admission admission(std::optional<Lease> *lease, std::function<qint64(const ImageHeader &)> bytes);

    qint64 totalBytes() const { return m_total; }
    int waiting() const;

private:
    void giveBack(qint64 bytes);

    const qint64 m_total;
    mutable QMutex m_mutex;
    QWaitCondition m_freed;
    qint64 m_taken = 0;
    int m_waiting = 0;
};
