#pragma once

#include <QDateTime>
#include <QJsonObject>

class Database;

// How much one account kept, hour by hour, over a span of months: the
// calendar the dashboard shows in place of a map. The service counts per
// hour and the browser adds the hours up into its own local days, so a
// day's number in the calendar and the day view always agree, whatever the
// clock changes in between. Zones whose offset is not whole hours pass the
// minutes past the hour (shift), so no hour straddles their midnight.
namespace ArchiveCalendar {

// A year and a few weeks either side: at most some 9,000 hours to send.
inline constexpr qint64 kMaxSpanDays = 400;

bool acceptable(const QDateTime &from, const QDateTime &to, int shiftMinutes, QString *error);

// {"from", "to", "shift",
//  "hours": [[start in seconds since 1970, screenshots, visits], ...] (oldest first, the empty ones left out),
//  "first", "last": the oldest and newest item of the whole archive (null when it is empty)}
// with "error" when the archive cannot be read. One grouped query per table.
QJsonObject run(Database &db, qint64 account, const QDateTime &from, const QDateTime &to, int shiftMinutes);

} // namespace ArchiveCalendar
