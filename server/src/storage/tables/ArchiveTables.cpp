/*
 * Shares the browser-profile table across databases and checks whether an account still exists.
 */
#include "storage/tables/ArchiveTables.h"

#include "storage/db/Database.h"
#include "storage/tables/BrowserProfileTable.h"

const BrowserProfileTable &ArchiveTables::browserProfiles() const
{
    static const BrowserProfileTable table;
    return table;
}

std::optional<bool> ArchiveTables::accountExists(Database &db, qint64 account)
{
    SqlStatement exists(db, "SELECT 1 FROM accounts WHERE id = ?1");
    exists.bind(1, account);
    const bool found = exists.next();
    // A missing row counts as absent only when the query itself succeeded.
    if (!found && (exists.failed() || !exists.isValid()))
        return std::nullopt;
    while (exists.next()) { }
    return found;
}
