#include "storage/sqlite/SqliteArchiveTables.h"

#include "storage/sqlite/SqliteScreenshotTable.h"
#include "storage/sqlite/SqliteVisitTable.h"

#include "storage/db/Database.h"

#include <sqlite3.h>

namespace {

// From 3.42 SQLite scrubs a row's words out of the full-text index as the
// row is deleted; before that the index keeps them until it is rewritten.
bool indexDeletesSecurely()
{
    return sqlite3_libversion_number() >= 3042000;
}

} // namespace

const ScreenshotTable &SqliteArchiveTables::screenshots() const
{
    static const SqliteScreenshotTable table;
    return table;
}

const VisitTable &SqliteArchiveTables::visits() const
{
    static const SqliteVisitTable table;
    return table;
}

bool SqliteArchiveTables::scope(Database &, std::optional<qint64>) const
{
    return true;
}

void SqliteArchiveTables::beforeForgetting(Database &db) const
{
    if (indexDeletesSecurely())
        db.exec("INSERT INTO memory_fts(memory_fts, rank) VALUES('secure-delete', 1)");
}

bool SqliteArchiveTables::afterForgetting(Database &db, bool indexChanged, QString *error) const
{
    // Rewriting the index keeps only the words of the rows that remain; the
    // pages it frees are overwritten (secure_delete, set on opening).
    if (indexChanged && !indexDeletesSecurely() && !db.exec("INSERT INTO memory_fts(memory_fts) VALUES('optimize')", error))
        return false;
    // Every page written since, the deleted rows' old copies among them, is
    // moved into the database file and the log is emptied.
    return db.exec("PRAGMA wal_checkpoint(TRUNCATE)", error);
}
