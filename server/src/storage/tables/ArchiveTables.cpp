#include "storage/tables/ArchiveTables.h"

#include "storage/tables/BrowserProfileTable.h"

const BrowserProfileTable &ArchiveTables::browserProfiles() const
{
    static const BrowserProfileTable table;
    return table;
}
