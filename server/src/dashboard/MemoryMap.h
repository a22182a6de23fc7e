#pragma once

#include <QJsonObject>

struct sqlite3;

// The map of memories: the newest screenshots and visits placed by meaning,
// so related things sit together.
namespace MemoryMap {

inline constexpr int kMaxPoints = 3000;
inline constexpr int kLabelLength = 140;

// {"points": [{kind, id, label, x, y, date, source}], "count"}, x and y in
// [0, 1]; with "error" when the archive cannot be read. Items whose text gave
// no embedding (a screenshot without words) carry no meaning to place and are
// left out.
QJsonObject run(sqlite3 *db);

} // namespace MemoryMap
