#pragma once

#include <QJsonObject>

class Database;

// One screenshot as the detail view shows it: the screenshot, then the rest
// of what the archive holds of the same page, then memories of the same
// subject.
namespace ScreenshotDetail {

inline constexpr int kNeighbours = 6;
inline constexpr int kMaxPageItems = 20;

// {id, title, summary, text, topics, urls, source_app, source_device,
//  taken_at, uploaded_at, width, height,
//  page: {screenshots: [{id, title, date}], visits: [{id, title, url, date, visit_count, browser}]},
//  neighbours: [...] (RelatedMemories, the page's own left out)};
// {"error"} with "missing": true when there is no such screenshot.
// Another screenshot shows the same page when an address read on both is
// the same page (PageKey), or, where neither address says otherwise, when
// both have the same title; a visit does when its address is one read on
// the screenshot.
QJsonObject run(Database &db, qint64 account, qint64 id);

} // namespace ScreenshotDetail
