#include "SyncPoint.h"

#include <QTimeZone>

namespace SyncPoint {

QDateTime truncateToSeconds(const QDateTime &date)
{
    const qint64 ms = date.toMSecsSinceEpoch();
    // Division rounds towards zero; dates before 1970 must still go down.
    qint64 seconds = ms / 1000;
    if (ms % 1000 < 0)
        --seconds;
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

QDateTime afterScreenshotRun(const QDateTime &scanTakenAt, const std::optional<QDateTime> &oldestToRetry)
{
    QDateTime point = scanTakenAt;
    // One millisecond before the screenshot, then down to the second: the
    // next scan's "created after" then includes it.
    if (oldestToRetry && oldestToRetry->addMSecs(-1) < point)
        point = oldestToRetry->addMSecs(-1);
    return truncateToSeconds(point);
}

QDateTime savableHistoryPoint(const QDateTime &date)
{
    static const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59), QTimeZone::utc());
    return truncateToSeconds(date < latest ? date : latest);
}

} // namespace SyncPoint
