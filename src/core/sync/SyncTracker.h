#pragma once

#include <QDateTime>
#include <QFuture>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct sqlite3;

// Remembers which screenshots were uploaded (sync.db in the configuration
// directory), so that none is sent twice, and which could not be sent: how
// often each failed, and those given up; and how far each browser profile's
// history was sent. One connection for the tracker's
// life; every statement is prepared, used once and finalised. Main thread
// only; its write-ahead log is copied into the file on a worker thread.
class SyncTracker
{
public:
    // Opens ~/.halvest/sync.db. A failure to open leaves the tracker closed
    // (isOpen() false, openError() says why): a full disk or a wrong
    // permission must not stop the application at every start.
    SyncTracker();
    explicit SyncTracker(const QString &path);
    ~SyncTracker();

    SyncTracker(const SyncTracker &) = delete;
    SyncTracker &operator=(const SyncTracker &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    const QString &path() const { return m_path; }
    // "Failed to open sync database at <path>: <reason>"; empty when open.
    const QString &openError() const { return m_openError; }

    // A failing statement (or a closed tracker) reads as an empty answer: 0, false, nothing recorded.
    int count() const;
    bool isSynced(const QString &assetId) const;
    // Keeps the first uploaded_at of an id that is already recorded. True
    // when the id was not recorded before: count() grew by one.
    bool markSynced(const QString &assetId);

    // A screenshot is given up after at least kGiveUpAttempts failures of
    // its own that span at least kGiveUpSpan: a file that is still being
    // written, or a service that is down for an hour, is not given up.
    static constexpr int kGiveUpAttempts = 5;
    static constexpr std::chrono::hours kGiveUpSpan{24};

    // Counts one failed attempt at `at`. True when the screenshot is given
    // up by it (only that once).
    bool recordFailedAttempt(const QString &assetId, const QDateTime &at);
    // Given up for good: the service refused it, or it failed too often.
    void giveUp(const QString &assetId);
    bool isGivenUp(const QString &assetId) const;
    int failedAttempts(const QString &assetId) const;
    // Given up and never uploaded.
    int givenUpCount() const;

    // Which of ids were uploaded or given up, looked up through a read-only
    // connection of its own: safe on any thread while the main thread's
    // tracker keeps writing (readers of a write-ahead log never wait for the
    // writer), so a long list never holds up the main thread. None when the
    // file cannot be read.
    static std::optional<QSet<QString>> handledAmong(const QString &path, const QStringList &ids);

    // Where each browser profile's history was sent up to, to the
    // microsecond (config.json keeps only whole seconds); none when never
    // saved here. Saving never moves a point backwards.
    std::optional<QDateTime> historyPoint(const QString &profileId) const;
    void saveHistoryPoint(const QString &profileId, const QDateTime &point);

    // The first screenshot run sends only the newest few: the point just
    // before the oldest of those, below which later runs never scan.
    // Kept here rather than in config.json, whose format older versions
    // read strictly. None when never saved; saving none removes it.
    std::optional<QDateTime> firstRunFloor() const;
    void setFirstRunFloor(const std::optional<QDateTime> &floor);

    // Write-ahead log pages after which its frames are copied into the
    // file: SQLite's own default.
    static constexpr int kCheckpointPages = 1000;

private:
    static int walCommitted(void *tracker, sqlite3 *db, const char *database, int pages);

    QString m_path;
    sqlite3 *m_db = nullptr;
    QString m_openError;
    QFuture<void> m_checkpoint;
};
