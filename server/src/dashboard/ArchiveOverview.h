#pragma once

#include <QJsonObject>

struct sqlite3;

// The dashboard's first screen: how much is archived, from where, and the newest.
namespace ArchiveOverview {

inline constexpr int kNewestScreenshots = 20;
inline constexpr int kNewestVisits = 50;

// {"counts": {screenshots, visits, devices, browser_profiles},
//  "devices": [{device, screenshots, visits, browser_profiles}],
//  "sources": [{kind: "app"|"browser", name, count}],
//  "screenshots": [...newest], "visits": [...newest]}
// or with "error" when the archive cannot be read.
QJsonObject run(sqlite3 *db);

} // namespace ArchiveOverview
