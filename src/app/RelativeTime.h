#pragma once

#include <QDateTime>
#include <QString>

// Elapsed time in the short form the popover shows ("12 sec ago",
// "5 min ago", "3 hr ago", "2 days ago"); "just now" within a few seconds
// either way, "in 4 min" for a time ahead of now.
namespace RelativeTime {

QString phrase(const QDateTime &date, const QDateTime &now);

} // namespace RelativeTime
