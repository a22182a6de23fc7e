/*
 * Reads one account's rows in id-ordered pages, each page starting after the last id seen.
 */
#include "storage/tables/RowPages.h"

#include "storage/db/Database.h"

namespace RowPages {

std::optional<qint64> count(Database &db, const char *sql, qint64 account)
{
    SqlStatement query(db, sql);
    query.bind(1, account);
    // No row, or a failed query, gives none.
    if (!query.next())
        return std::nullopt;
    const qint64 n = query.int64(0);
    while (query.next()) { }
    return n;
}

bool byId(Database &db, const char *sql, qint64 account, QString *error,
          const std::function<bool(const SqlStatement &row)> &row)
{
    SqlStatement page(db, sql);
    qint64 after = -1;
    for (;;) {
        page.reset();
        page.bind(1, account);
        page.bind(2, after);
        page.bind(3, kPageRows);
        qint64 rows = 0;
        while (page.next()) {
            ++rows;
            after = page.int64(0);
            if (!row(page))
                return false;
        }
        if (page.failed() || !page.isValid()) {
            *error = db.errorMessage();
            return false;
        }
        // A short page ends the loop. 2500 rows are read as pages of 1000, 1000 and 500, while
        // exactly 2000 rows need a third, empty page.
        if (rows < kPageRows)
            return true;
    }
}

} // namespace RowPages
