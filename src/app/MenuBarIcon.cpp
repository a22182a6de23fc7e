#include "MenuBarIcon.h"

namespace MenuBarIcon {

QString symbolFor(bool isSyncing, bool isSyncingHistory, bool hasError)
{
    if (isSyncing || isSyncingHistory)
        return QStringLiteral("arrow.triangle.2.circlepath");
    if (hasError)
        return QStringLiteral("exclamationmark.triangle");
    return QStringLiteral("books.vertical");
}

} // namespace MenuBarIcon
