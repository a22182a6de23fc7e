#include "BrowserDataAccessProbe.h"

#include "core/history/Permissions.h"

bool BrowserDataAccessProbe::hasFullDiskAccess()
{
    return Permissions::hasFullDiskAccess();
}
