#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

class Database;

// The map of one account's memories: the newest screenshots and visits placed by meaning,
// so related things sit together.
namespace MemoryMap {

inline constexpr int kMaxPoints = 3000;
inline constexpr int kLabelLength = 90;
inline constexpr int kMaxClusters = 6;
// Points closer than this (in the unit square) are spread around their
// common centre, so every dot can be seen and clicked.
inline constexpr double kMinSeparation = 0.012;

// {"points": [{kind, id, label, x, y, date, source, url}],
//  "clusters": [{x, y, label, size}], "count"}, x and y in [0, 1]; with
// "error" when the archive cannot be read. Screenshots and visits are placed
// from the same kind of text (title, the address's host, telling words), so
// a page's screenshot lands near the visits to it. Items without words (a
// screenshot without text) carry no meaning to place and are left out.
QJsonObject run(Database &db, qint64 account);

// A short text that changes whenever what run() shows may have: memories
// added, removed or visited again. None when the archive cannot be read.
std::optional<QString> signature(Database &db, qint64 account);

// The memories placed nearest the given one, most similar first, at most
// count: [{kind, id, label, url, date, similarity}]. Empty when it is not on
// the map.
QJsonArray neighbours(Database &db, qint64 account, const QString &kind, qint64 id, int count);

} // namespace MemoryMap
