#pragma once

#include "ScreenshotFolders.h"
#include "core/ports/ScreenshotLibrary.h"

#include <QHash>
#include <QMutex>
#include <QThread>

class QFileSystemWatcher;

// The screenshot library of a Linux desktop: the image files screenshot
// tools leave in the pictures folder (see ScreenshotFolders).
//
// An asset id is a name-based (v5) UUID of the file's canonical path and
// creation time: stable while the file stays, new when it is replaced.
// Pixel sizes come from the image headers; nothing is decoded. Changes are
// watched with inotify on a thread of the library's own, which is where
// libraryChanged() is emitted.
class ScreenshotFolderLibrary : public ScreenshotLibrary
{
    Q_OBJECT

public:
    // The XDG pictures directory when picturesDir is empty.
    explicit ScreenshotFolderLibrary(QString picturesDir = {}, QObject *parent = nullptr);
    ~ScreenshotFolderLibrary() override;

    // Granted while the Screenshots folder is readable or does not exist yet.
    QCoro::Task<bool> requestAccess() override;
    bool hasAccess() const;
    QList<ScannedScreenshot> scanScreenshots(std::optional<QDateTime> since, std::optional<qint64> limit) override;
    // None when the file is gone, was replaced, is empty or incomplete, or
    // changed while it was read (still being written).
    std::optional<QByteArray> getImageData(const QString &assetId) override;

    // Starts the inotify watch and returns once it is in place; until then
    // no change is reported.
    void startWatching();

    static QString assetIdFor(const QString &canonicalPath, const QDateTime &creationDate);

private:
    struct Candidate
    {
        QString path;
        ScannedScreenshot shot;
    };
    // Every qualifying image now in the folders, with its id.
    QList<Candidate> collect(const QDateTime &scanTime) const;
    std::optional<QString> pathOf(const QString &assetId);

    ScreenshotFolders m_folders;
    mutable QMutex m_mutex;
    QHash<QString, QString> m_pathsById;
    QThread m_watchThread;
    QFileSystemWatcher *m_watcher = nullptr;
};
