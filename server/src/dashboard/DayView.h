#pragma once

#include <QDateTime>
#include <QJsonObject>

class Database;

// One stretch of one account's archive, a day as the browser's clock sees
// it: what was captured and visited, in time order, with how much fell in
// each hour and which sites it was on. The browser sends the day's start and
// end as instants (its own local midnights), so days of 23 or 25 hours and
// zones half an hour off UTC need nothing from the service.
namespace DayView {

// A day with a clock change is 25 hours; anything longer than two is not
// a day and could ask for a large share of the archive.
inline constexpr qint64 kMaxSpanSeconds = 50 * 3600;
// Items come a page at a time: a busy day of imported history stays a small
// answer. The hours and sites always cover the whole day.
inline constexpr int kPageSize = 200;
inline constexpr int kMaxSites = 12;
inline constexpr int kMaxPage = 100'000;

// Whether [start, end) is a span this view answers; *error says why not.
bool acceptable(const QDateTime &start, const QDateTime &end, QString *error);

// {"start", "end", "page", "page_size", "more",
//  "counts": {screenshots, visits},
//  "hours": [{start, screenshots, visits}] (hours from start, the empty ones left out),
//  "sites": [{site, screenshots, visits}] (most first),
//  "items": [{kind, id, at, title, url, site, source, device}] (oldest first)}
// with "error" when the archive cannot be read.
QJsonObject run(Database &db, qint64 account, const QDateTime &start, const QDateTime &end, int page);

} // namespace DayView
