#pragma once

#include <QString>

// How many single-character edits (insert, delete, replace, or swap of two
// neighbours) turn one word into another: the measure behind "did you mean".
namespace EditDistance {

// The distance, or limit + 1 once it is certain to exceed limit: a search
// compares a typed word against thousands of stored ones and only cares about
// the near ones.
int between(const QString &a, const QString &b, int limit);

} // namespace EditDistance
