#pragma once

#include "core/engine/RecentUpload.h"
#include "core/engine/SyncEngine.h"
#include "core/engine/SyncStatus.h"

#include <QtQml/qqml.h>

// The engine's classes as the views know them. They are declared here rather
// than on the classes so the engine builds without Qt Qml; the views only
// ever receive the one engine the application made.

struct SyncEngineForeign
{
    Q_GADGET
    QML_FOREIGN(SyncEngine)
    QML_NAMED_ELEMENT(SyncEngine)
    QML_UNCREATABLE("The application hands the views its one engine.")
};

// A value the engine republishes whole, read field by field (status.text).
struct SyncStatusForeign
{
    Q_GADGET
    QML_FOREIGN(SyncStatus)
    QML_VALUE_TYPE(syncStatus)
};

// One of the engine's newest uploads (recentUploads), read field by field.
struct RecentUploadForeign
{
    Q_GADGET
    QML_FOREIGN(RecentUpload)
    QML_VALUE_TYPE(recentUpload)
};
