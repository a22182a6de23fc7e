/*
 * Gives the PostgreSQL table set when db.isPostgres(), else the SQLite one; each is a
 * function-local static, built once and shared by every caller.
 */
#include "storage/ArchiveBackend.h"

#include "storage/db/Database.h"
#include "storage/postgres/PostgresArchiveTables.h"
#include "storage/sqlite/SqliteArchiveTables.h"

namespace ArchiveBackend {

const ArchiveTables &tables(const Database &db)
{
    static const SqliteArchiveTables sqlite;
    static const PostgresArchiveTables postgres;
    if (db.isPostgres())
        return postgres;
    return sqlite;
}

} // namespace ArchiveBackend
