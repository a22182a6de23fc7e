#pragma once

#include <QJsonObject>

class Database;

// One screenshot as the detail view shows it.
namespace ScreenshotDetail {

inline constexpr int kNeighbours = 6;

// {id, title, summary, text, topics, urls, source_app, source_device,
//  taken_at, uploaded_at, width, height, neighbours: [...]} (MemoryMap's
// neighbours); {"error"} with "missing": true when there is no such
// screenshot.
QJsonObject run(Database &db, qint64 account, qint64 id);

} // namespace ScreenshotDetail
