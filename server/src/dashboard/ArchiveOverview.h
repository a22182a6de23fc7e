#pragma once

#include <QJsonObject>
#include <QString>

class Database;

// The dashboard's first screen: how much one account archived, from where, and the newest.
namespace ArchiveOverview {

// The newest lists come a page at a time, so the page stays short however
// large the archive grows.
inline constexpr int kScreenshotsPerPage = 8;
inline constexpr int kVisitsPerPage = 15;
inline constexpr int kMaxPage = 1'000'000;

// {"counts": {screenshots, visits, devices, browser_profiles},
//  "devices": [{device, screenshots, visits, browser_profiles}],
//  "sources": [{kind: "app"|"site"|"browser", name (null: unknown), count}],
//  "screenshots": [...first page], "screenshots_more": bool,
//  "visits": [...first page], "visits_more": bool}
// or with "error" when the archive cannot be read.
QJsonObject run(Database &db, qint64 account);

// {"items": [...], "page", "page_size", "more"}: newest first; page 0 is the
// newest. A page index out of range is clamped.
QJsonObject screenshotPage(Database &db, qint64 account, int pageIndex);
QJsonObject visitPage(Database &db, qint64 account, int pageIndex);

// "https://www.example.org/a" -> "example.org"; text that is no address
// stays as it is.
QString siteOf(const QString &address);

} // namespace ArchiveOverview
