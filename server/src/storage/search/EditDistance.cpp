/*
 * Computes the edit distance with swaps of neighbours, keeping three rows of the table and
 * stopping once the limit is surely passed.
 */
#include "storage/search/EditDistance.h"

#include <QVarLengthArray>
#include <algorithm>
#include <cstdlib>

namespace EditDistance {

int between(const QString &a, const QString &b, int limit)
{
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    // Each character of difference in length needs its own insert or delete.
    if (std::abs(n - m) > limit)
        return limit + 1;
    // Three rows of the table: the one before last is what a swap reads.
    QVarLengthArray<int, 64> before(m + 1), previous(m + 1), current(m + 1);
    for (qsizetype j = 0; j <= m; ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= n; ++i) {
        current[0] = int(i);
        int rowBest = current[0];
        for (qsizetype j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            int value = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // A swap: for "teh" and "the" at i = j = 3, before[1] is 0, which gives a distance of
            // 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                value = std::min(value, before[j - 2] + 1);
            current[j] = value;
            rowBest = std::min(rowBest, value);
        }
        // Once every cell in a row exceeds limit, no later row comes back within it.
        if (rowBest > limit)
            return limit + 1;
        std::swap(before, previous);
        std::swap(previous, current);
    }
    // After the last swap, previous holds row n; for an empty a that is row 0, which gives m.
    return std::min(previous[m], limit + 1);
}

} // namespace EditDistance
