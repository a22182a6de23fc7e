#include "EngineStore.h"

#include "SyncPoint.h"
#include "core/settings/Config.h"
#include "core/sync/SyncTracker.h"

#include <QFile>

#include <sys/stat.h>

EngineStore::EngineStore(QString trackerPath)
    : m_trackerPath(std::move(trackerPath))
{ }

EngineStore::~EngineStore() = default;

EngineStore::FileStamp EngineStore::stampOfConfigFile()
{
    struct stat info
    { };
    if (::stat(QFile::encodeName(Config::configFile()).constData(), &info) != 0)
        return {};
    // A save replaces the file (a new inode); an edit in place changes its
    // times or size.
    return {true,
            quint64(info.st_dev),
            quint64(info.st_ino),
            qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
}

const Config::Data &EngineStore::config()
{
    const FileStamp stamp = stampOfConfigFile();
    if (!m_config || stamp != m_configStamp) {
        m_config = Config::load();
        m_configStamp = stamp;
    }
    return *m_config;
}

void EngineStore::update(const std::function<void(Config::Data &)> &change)
{
    Config::Data next = config();
    change(next);
    Config::save(next);
    m_config = std::move(next);
    m_configStamp = stampOfConfigFile();
}

bool EngineStore::openTracker()
{
    if (m_tracker && m_tracker->isOpen())
        return true;
    m_tracker = std::make_shared<SyncTracker>(m_trackerPath);
    return m_tracker->isOpen();
}

QString EngineStore::trackerError() const
{
    return m_tracker ? m_tracker->openError() : QString();
}

qint64 EngineStore::syncedCount() const
{
    return m_tracker ? m_tracker->count() : 0;
}

qint64 EngineStore::givenUpCount() const
{
    return m_tracker ? m_tracker->givenUpCount() : 0;
}

QMap<QString, QDateTime> EngineStore::historyPoints(const QList<BrowserProfileRef> &profiles)
{
    QMap<QString, QDateTime> points = config().lastHistorySyncPerProfile;
    if (!m_tracker || !m_tracker->isOpen())
        return points;
    for (const BrowserProfileRef &profile : profiles) {
        const std::optional<QDateTime> exact = m_tracker->historyPoint(profile.id());
        const auto saved = points.constFind(profile.id());
        if (exact && (saved == points.cend() || *saved < *exact))
            points.insert(profile.id(), *exact);
    }
    return points;
}

void EngineStore::saveHistoryPoints(const QMap<QString, QDateTime> &advanced, qint64 totalHistorySynced)
{
    for (auto it = advanced.cbegin(); it != advanced.cend(); ++it) {
        if (m_tracker)
            m_tracker->saveHistoryPoint(it.key(), it.value());
    }
    update([&](Config::Data &config) {
        for (auto it = advanced.cbegin(); it != advanced.cend(); ++it) {
            const QDateTime point = SyncPoint::savableHistoryPoint(it.value());
            const auto current = config.lastHistorySyncPerProfile.constFind(it.key());
            if (current == config.lastHistorySyncPerProfile.cend() || *current < point)
                config.lastHistorySyncPerProfile.insert(it.key(), point);
        }
        config.totalHistorySynced = totalHistorySynced;
    });
}

std::optional<QDateTime> EngineStore::firstRunFloor() const
{
    return m_tracker ? m_tracker->firstRunFloor() : std::nullopt;
}

void EngineStore::setFirstRunFloor(const std::optional<QDateTime> &floor)
{
    if (m_tracker)
        m_tracker->setFirstRunFloor(floor);
}
