/*
 * Turns the signed seconds from a date to now into a short phrase, using the largest whole unit
 * from seconds up to weeks; if either time is invalid, the result is an empty string.
 */
#include "RelativeTime.h"

namespace RelativeTime {

namespace {

QString amount(qint64 seconds)
{
    constexpr qint64 minute = 60;
    constexpr qint64 hour = 60 * minute;
    constexpr qint64 day = 24 * hour;
    constexpr qint64 week = 7 * day;
    if (seconds < minute)
        return QStringLiteral("%1 sec").arg(seconds);
    if (seconds < hour)
        return QStringLiteral("%1 min").arg(seconds / minute);
    if (seconds < day)
        return QStringLiteral("%1 hr").arg(seconds / hour);
    if (seconds < week) {
        // Every unit truncates: 7199 seconds gives "1 hr", and 13 days gives "1 wk".
        const qint64 days = seconds / day;
        return days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
    }
    const qint64 weeks = seconds / week;
    return weeks == 1 ? QStringLiteral("1 wk") : QStringLiteral("%1 wk").arg(weeks);
}

} // namespace

QString phrase(const QDateTime &date, const QDateTime &now)
{
    if (!date.isValid() || !now.isValid())
        return QString();
    const qint64 seconds = date.secsTo(now);
    // The dead band is four seconds either way, so 4 seconds ahead is "just now" and 5 seconds
    // ahead is "in 5 sec".
    if (seconds > -5 && seconds < 5)
        return QStringLiteral("just now");
    if (seconds < 0)
        return QStringLiteral("in ") + amount(-seconds);
    return amount(seconds) + QStringLiteral(" ago");
}

} // namespace RelativeTime
