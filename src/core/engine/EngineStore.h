#pragma once

#include "core/common/BrowserProfileRef.h"
#include "core/settings/ConfigData.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SyncTracker;

// Everything the engine keeps between runs, in one place: config.json and
// sync.db. The configuration is read once and every change is written
// through at once, in the file's unchanged format (other tools and older
// versions read it). The file is read again only when something else
// replaced or changed it (the user, another tool, a test), so what others
// saved is never overwritten with a stale copy.
//
// Main thread only, like the tracker it owns.
class EngineStore
{
public:
    // sync.db at trackerPath, opened by openTracker().
    explicit EngineStore(QString trackerPath);
    ~EngineStore();

    EngineStore(const EngineStore &) = delete;
    EngineStore &operator=(const EngineStore &) = delete;

    const Config::Data &config();
    // Applies change to the current record and saves the whole record.
    void update(const std::function<void(Config::Data &)> &change);

    // Opens sync.db if it is not open yet; false (with trackerError()) when it cannot be.
    bool openTracker();
    QString trackerError() const;
    // Shared with the screenshot run, which may finish after the engine.
    const std::shared_ptr<SyncTracker> &tracker() const { return m_tracker; }
    qint64 syncedCount() const;
    qint64 givenUpCount() const;

    // Where each profile's history was sent up to: the tracker's exact point
    // (when it is open), unless config.json's whole second is later (written
    // by a version that kept no other).
    QMap<QString, QDateTime> historyPoints(const QList<BrowserProfileRef> &profiles);
    // Moves the given points forward (never back) in both places and keeps
    // the visit total with them.
    void saveHistoryPoints(const QMap<QString, QDateTime> &advanced, qint64 totalHistorySynced);

    // How far back a screenshot run may scan at most: just before the
    // oldest screenshot the first run chose, so that nothing it chose to
    // leave is sent later. None when the first run left nothing.
    std::optional<QDateTime> firstRunFloor() const;
    void setFirstRunFloor(const std::optional<QDateTime> &floor);

private:
    struct FileStamp
    {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        friend bool operator==(const FileStamp &, const FileStamp &) = default;
    };
    static FileStamp stampOfConfigFile();

    QString m_trackerPath;
    std::shared_ptr<SyncTracker> m_tracker;
    std::optional<Config::Data> m_config;
    FileStamp m_configStamp;
};
