#pragma once

#include "ScannedScreenshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

// Where the user's screenshots come from. scanScreenshots() and
// getImageData() block on the file system and are safe to call from several
// worker threads at once; the engine never calls them on the main thread.
class ScreenshotLibrary : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~ScreenshotLibrary() override = default;

    // True when the library may be read; asks the user where the platform
    // has such a question. Called on the main thread.
    virtual QCoro::Task<bool> requestAccess() = 0;

    // Screenshots created strictly after since (all without it), newest first,
    // only the limit newest when a limit is given.
    virtual QList<ScannedScreenshot> scanScreenshots(std::optional<QDateTime> since, std::optional<qint64> limit) = 0;

    // The complete image, or none when the asset is gone or not (yet) readable
    // in full. Never throws.
    virtual std::optional<QByteArray> getImageData(const QString &assetId) = 0;

Q_SIGNALS:
    // Something in the library changed. Emitted from a thread of the
    // library's own: receivers on the main thread get it queued.
    void libraryChanged();
};
