#include "ScreenshotFolderLibrary.h"

#include "FileStat.h"
#include "ImageHeader.h"
#include "core/common/IsoDate.h"
#include "core/log/DebugLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QUuid>

#include <algorithm>
#include <unistd.h>

namespace {

// Fixed, so ids stay the same from one start to the next.
const QUuid kAssetNamespace(QStringLiteral("{6f1c2a53-8e0b-4c55-9a3e-2f7d41b0c9e8}"));

// Larger files are not screenshots worth holding in memory whole.
constexpr qint64 kMaxImageBytes = 256 * 1024 * 1024;

bool isReadableFolder(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK | X_OK) == 0;
}

} // namespace

ScreenshotFolderLibrary::ScreenshotFolderLibrary(QString picturesDir, QObject *parent)
    : ScreenshotLibrary(parent)
    , m_folders(std::move(picturesDir))
{
    m_watchThread.setObjectName(QStringLiteral("screenshot-watch"));
}

ScreenshotFolderLibrary::~ScreenshotFolderLibrary()
{
    m_watchThread.quit();
    m_watchThread.wait();
}

QString ScreenshotFolderLibrary::assetIdFor(const QString &canonicalPath, const QDateTime &creationDate)
{
    const QString name = canonicalPath + QLatin1Char('\n') + QString::number(creationDate.toMSecsSinceEpoch());
    return QUuid::createUuidV5(kAssetNamespace, name).toString(QUuid::WithoutBraces).toUpper();
}

bool ScreenshotFolderLibrary::hasAccess() const
{
    const QString folder = m_folders.screenshotsDir();
    const QFileInfo info(folder);
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.isDir() && isReadableFolder(folder);
}

QCoro::Task<bool> ScreenshotFolderLibrary::requestAccess()
{
    // File permissions are the only question here; there is nobody to ask.
    co_return hasAccess();
}

QList<ScreenshotFolderLibrary::Candidate> ScreenshotFolderLibrary::collect(const QDateTime &scanTime) const
{
    QList<Candidate> found;
    for (const QString &path : m_folders.candidates()) {
        const auto stat = FileStat::of(path);
        if (!stat || !stat->isRegularFile)
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const ImageHeader::Info header = ImageHeader::read(file);
        if (header.kind == ImageHeader::Info::Kind::notAnImage)
            continue;
        const QString canonical = QFileInfo(path).canonicalFilePath();
        if (canonical.isEmpty())
            continue;
        const QDateTime created = stat->creationDate.isValid() ? stat->creationDate : scanTime;
        // A file still being written is listed with no size yet; reading it
        // later fails until it is complete, so the run tries it again.
        found.append({canonical, {assetIdFor(canonical, created), created, header.width, header.height}});
    }
    return found;
}

QList<ScannedScreenshot> ScreenshotFolderLibrary::scanScreenshots(std::optional<QDateTime> since,
                                                                  std::optional<qint64> limit)
{
    debugLog(QStringLiteral("scanScreenshots called"),
             {{QStringLiteral("sinceDate"), since ? IsoDate::formatDescription(*since) : QStringLiteral("nil")},
              {QStringLiteral("limit"), limit.value_or(-1)}});

    QList<Candidate> found = collect(QDateTime::currentDateTimeUtc());
    {
        QMutexLocker locker(&m_mutex);
        for (const Candidate &candidate : std::as_const(found))
            m_pathsById.insert(candidate.shot.assetId, candidate.path);
    }
    if (since) {
        found.removeIf([&](const Candidate &candidate) { return !(candidate.shot.creationDate > *since); });
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate &a, const Candidate &b) { return a.shot.creationDate > b.shot.creationDate; });
    if (limit && *limit >= 0 && *limit < found.size())
        found.resize(*limit);
    // What the fetch returned, the limit applied.
    const qsizetype fetched = found.size();

    QList<ScannedScreenshot> screenshots;
    screenshots.reserve(found.size());
    for (const Candidate &candidate : std::as_const(found))
        screenshots.append(candidate.shot);
    debugLog(QStringLiteral("scanScreenshots result"),
             {{QStringLiteral("fetchedCount"), fetched}, {QStringLiteral("returnCount"), screenshots.size()}});
    return screenshots;
}

std::optional<QString> ScreenshotFolderLibrary::pathOf(const QString &assetId)
{
    {
        QMutexLocker locker(&m_mutex);
        const auto it = m_pathsById.constFind(assetId);
        if (it != m_pathsById.cend())
            return *it;
    }
    // Not seen by a scan of this process yet: look again.
    for (const Candidate &candidate : collect(QDateTime::currentDateTimeUtc())) {
        if (candidate.shot.assetId == assetId) {
            QMutexLocker locker(&m_mutex);
            m_pathsById.insert(assetId, candidate.path);
            return candidate.path;
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> ScreenshotFolderLibrary::getImageData(const QString &assetId)
{
    const auto path = pathOf(assetId);
    if (!path)
        return std::nullopt;
    const auto before = FileStat::of(*path);
    // Replaced since it was listed (another creation time), gone, or huge.
    if (!before || !before->isRegularFile || before->size <= 0 || before->size > kMaxImageBytes
        || assetIdFor(*path, before->creationDate) != assetId)
        return std::nullopt;

    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.readAll();
    file.close();

    // A size or time that moved while reading means a tool is still
    // writing: leave it for the next run rather than send half a picture.
    const auto after = FileStat::of(*path);
    if (!after || !after->sameContentAs(*before) || data.size() != before->size)
        return std::nullopt;
    if (ImageHeader::read(data).kind != ImageHeader::Info::Kind::complete)
        return std::nullopt;
    return data;
}

void ScreenshotFolderLibrary::startWatching()
{
    if (m_watchThread.isRunning())
        return;
    m_watcher = new QFileSystemWatcher;
    m_watcher->moveToThread(&m_watchThread);
    // The watcher belongs to the thread and goes with the thread's end.
    connect(&m_watchThread, &QThread::finished, m_watcher, &QObject::deleteLater);
    const QString pictures = m_folders.picturesDir();
    const QString screenshots = m_folders.screenshotsDir();
    QFileSystemWatcher *watcher = m_watcher;
    const auto watchFolders = [watcher, pictures, screenshots] {
        for (const QString &folder : {pictures, screenshots}) {
            if (QFileInfo(folder).isDir() && !watcher->directories().contains(folder))
                watcher->addPath(folder);
        }
    };
    // Runs in the watch thread: the Screenshots folder may appear later.
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_watcher, [this, watchFolders] {
        watchFolders();
        Q_EMIT libraryChanged();
    });
    m_watchThread.start();
    // Waits for the watch to be in place: a change made after this returns
    // is reported.
    QMetaObject::invokeMethod(m_watcher, watchFolders, Qt::BlockingQueuedConnection);
}
