/*
 * Supplies the PostgreSQL tables and hooks for the archive. Each table object is a function-local
 * static, built once on first use and shared by every caller.
 */
#include "storage/postgres/PostgresArchiveTables.h"

#include "storage/db/AccountScope.h"
#include "storage/postgres/PostgresScreenshotTable.h"
#include "storage/postgres/PostgresVisitTable.h"

const ScreenshotTable &PostgresArchiveTables::screenshots() const
{
    static const PostgresScreenshotTable table;
    return table;
}

const VisitTable &PostgresArchiveTables::visits() const
{
    static const PostgresVisitTable table;
    return table;
}

bool PostgresArchiveTables::scope(Database &db, std::optional<qint64> account) const
{
    // The account filter is set on the connection by AccountScope::apply, and its result is passed
    // on unchanged.
    return AccountScope::apply(db, account);
}

// Nothing needs preparing before rows are forgotten.
void PostgresArchiveTables::beforeForgetting(Database &) const { }

bool PostgresArchiveTables::afterForgetting(Database &, bool, QString *) const
{
    // Deleted rows are reclaimed by the server's vacuum, as usual.
    return true;
}
