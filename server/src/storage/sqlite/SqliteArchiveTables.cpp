#include "storage/sqlite/SqliteArchiveTables.h"

#include "storage/sqlite/SqliteScreenshotTable.h"
#include "storage/sqlite/SqliteVisitTable.h"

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
