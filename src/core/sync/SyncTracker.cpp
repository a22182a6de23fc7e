#include "SyncTracker.h"

#include "core/common/IsoDate.h"
#include "core/common/SqliteStatement.h"
#include "core/settings/ConfigPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QtConcurrent>

#include <sqlite3.h>

SyncTracker::SyncTracker()
    : SyncTracker(QDir(Config::configDir()).filePath(QStringLiteral("sync.db")))
{ }

SyncTracker::SyncTracker(const QString &path)
    : m_path(path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int opened = sqlite3_open(encoded.constData(), &m_db);
    QString reason;
    // Opening is lazy: creating the table is what shows that the file can
    // really be used (a directory, junk, a read-only place).
    if (opened != SQLITE_OK) {
        reason = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(opened));
    } else if (!sqliteExec(m_db,
                           "CREATE TABLE IF NOT EXISTS synced_assets ("
                           "asset_id TEXT PRIMARY KEY, uploaded_at TEXT NOT NULL);"
                           // Added later: a file from before it gains the
                           // table and keeps everything else.
                           "CREATE TABLE IF NOT EXISTS failed_assets ("
                           "asset_id TEXT PRIMARY KEY, attempts INTEGER NOT NULL, "
                           "first_failed_at TEXT NOT NULL, given_up INTEGER NOT NULL DEFAULT 0);"
                           "CREATE TABLE IF NOT EXISTS history_points ("
                           "profile_id TEXT PRIMARY KEY, last_visit_us INTEGER NOT NULL);"
                           "CREATE TABLE IF NOT EXISTS first_run_floor ("
                           "id INTEGER PRIMARY KEY CHECK (id = 1), floor_ms INTEGER NOT NULL)",
                           &reason)) {
        if (reason.isEmpty())
            reason = QString::fromUtf8(sqlite3_errmsg(m_db));
    } else {
        // One row per upload is written on the main thread: a write-ahead
        // log without a disk flush per row keeps that to microseconds. A
        // power cut may lose the last rows; those screenshots are then sent
        // once more and the service reports them as duplicates.
        sqliteExec(m_db, "PRAGMA journal_mode=WAL");
        sqliteExec(m_db, "PRAGMA synchronous=NORMAL");
        // SQLite copies the log into the file (and flushes both to disk)
        // in whichever commit fills it: here, one upload's completion on
        // the main thread, tens of milliseconds on a busy disk. This hook
        // replaces that with a copy on a worker thread.
        sqlite3_wal_hook(m_db, &SyncTracker::walCommitted, this);
        return;
    }
    m_openError = QStringLiteral("Failed to open sync database at %1: %2").arg(path, reason);
    sqlite3_close(m_db);
    m_db = nullptr;
}

SyncTracker::~SyncTracker()
{
    m_checkpoint.waitForFinished();
    sqlite3_close(m_db);
}

int SyncTracker::walCommitted(void *tracker, sqlite3 *, const char *, int pages)
{
    auto *self = static_cast<SyncTracker *>(tracker);
    if (pages < kCheckpointPages || self->m_checkpoint.isRunning())
        return SQLITE_OK;
    // A connection of its own: a passive checkpoint copies what no reader
    // still needs and never waits for, nor holds up, the main thread's
    // writes. What it leaves is copied by the next one.
    const QByteArray path = QFile::encodeName(self->m_path);
    self->m_checkpoint = QtConcurrent::run([path] {
        sqlite3 *db = nullptr;
        // A connection finds the log on its first read; until then a
        // checkpoint takes the file for one without a log and does nothing.
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
            && sqliteExec(db, "SELECT 1 FROM sqlite_schema LIMIT 1"))
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_close(db);
    });
    return SQLITE_OK;
}

int SyncTracker::count() const
{
    if (!m_db)
        return 0;
    SqliteStatement statement(m_db, "SELECT COUNT(*) FROM synced_assets");
    if (!statement.next())
        return 0;
    return static_cast<int>(statement.int64(0));
}

bool SyncTracker::isSynced(const QString &assetId) const
{
    if (!m_db)
        return false;
    SqliteStatement statement(m_db, "SELECT 1 FROM synced_assets WHERE asset_id = ? LIMIT 1");
    statement.bind(1, assetId);
    return statement.next();
}

bool SyncTracker::markSynced(const QString &assetId)
{
    if (!m_db)
        return false;
    SqliteStatement statement(m_db, "INSERT OR IGNORE INTO synced_assets (asset_id, uploaded_at) VALUES (?, ?)");
    statement.bind(1, assetId);
    statement.bind(2, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
    return statement.exec() && sqlite3_changes(m_db) > 0;
}

bool SyncTracker::recordFailedAttempt(const QString &assetId, const QDateTime &at)
{
    if (!m_db || isGivenUp(assetId))
        return false;
    {
        SqliteStatement statement(m_db,
                                  "INSERT INTO failed_assets (asset_id, attempts, first_failed_at) VALUES (?, 1, ?) "
                                  "ON CONFLICT(asset_id) DO UPDATE SET attempts = attempts + 1");
        statement.bind(1, assetId);
        statement.bind(2, IsoDate::formatWholeSeconds(at));
        statement.exec();
    }
    SqliteStatement statement(m_db, "SELECT attempts, first_failed_at FROM failed_assets WHERE asset_id = ?");
    statement.bind(1, assetId);
    if (!statement.next())
        return false;
    const qint64 attempts = statement.int64(0);
    const std::optional<QDateTime> first = IsoDate::parseWholeSeconds(statement.text(1));
    const qint64 span = std::chrono::duration_cast<std::chrono::seconds>(kGiveUpSpan).count();
    if (attempts < kGiveUpAttempts || !first || first->secsTo(at) < span)
        return false;
    giveUp(assetId);
    return true;
}

void SyncTracker::giveUp(const QString &assetId)
{
    if (!m_db)
        return;
    SqliteStatement statement(m_db,
                              "INSERT INTO failed_assets (asset_id, attempts, first_failed_at, given_up) "
                              "VALUES (?, 0, ?, 1) ON CONFLICT(asset_id) DO UPDATE SET given_up = 1");
    statement.bind(1, assetId);
    statement.bind(2, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
    statement.exec();
}

bool SyncTracker::isGivenUp(const QString &assetId) const
{
    if (!m_db)
        return false;
    SqliteStatement statement(m_db, "SELECT 1 FROM failed_assets WHERE asset_id = ? AND given_up = 1");
    statement.bind(1, assetId);
    return statement.next();
}

int SyncTracker::failedAttempts(const QString &assetId) const
{
    if (!m_db)
        return 0;
    SqliteStatement statement(m_db, "SELECT attempts FROM failed_assets WHERE asset_id = ?");
    statement.bind(1, assetId);
    return statement.next() ? static_cast<int>(statement.int64(0)) : 0;
}

int SyncTracker::givenUpCount() const
{
    if (!m_db)
        return 0;
    SqliteStatement statement(m_db,
                              "SELECT COUNT(*) FROM failed_assets WHERE given_up = 1 "
                              "AND asset_id NOT IN (SELECT asset_id FROM synced_assets)");
    return statement.next() ? static_cast<int>(statement.int64(0)) : 0;
}

std::optional<QSet<QString>> SyncTracker::handledAmong(const QString &path, const QStringList &ids)
{
    sqlite3 *db = nullptr;
    const QByteArray encoded = QFile::encodeName(path);
    if (sqlite3_open_v2(encoded.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    std::optional<QSet<QString>> handled;
    {
        SqliteStatement statement(db,
                                  "SELECT EXISTS (SELECT 1 FROM synced_assets WHERE asset_id = ?1) "
                                  "OR EXISTS (SELECT 1 FROM failed_assets WHERE asset_id = ?1 AND given_up = 1)");
        if (statement.isValid()) {
            handled.emplace();
            for (const QString &id : ids) {
                statement.reset();
                statement.bind(1, id);
                if (!statement.next()) {
                    handled.reset();
                    break;
                }
                if (statement.int64(0) != 0)
                    handled->insert(id);
            }
        }
    }
    sqlite3_close(db);
    return handled;
}

std::optional<QDateTime> SyncTracker::historyPoint(const QString &profileId) const
{
    if (!m_db)
        return std::nullopt;
    SqliteStatement statement(m_db, "SELECT last_visit_us FROM history_points WHERE profile_id = ?");
    statement.bind(1, profileId);
    if (!statement.next())
        return std::nullopt;
    const qint64 micros = statement.int64(0);
    // Rounded down to the date's milliseconds: never after the point.
    const qint64 ms = micros / 1000 - (micros % 1000 < 0 ? 1 : 0);
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
}

void SyncTracker::saveHistoryPoint(const QString &profileId, const QDateTime &point)
{
    if (!m_db || !point.isValid())
        return;
    SqliteStatement statement(m_db,
                              "INSERT INTO history_points (profile_id, last_visit_us) VALUES (?, ?) "
                              "ON CONFLICT(profile_id) DO UPDATE SET "
                              "last_visit_us = max(last_visit_us, excluded.last_visit_us)");
    statement.bind(1, profileId);
    statement.bind(2, point.toMSecsSinceEpoch() * 1000);
    statement.exec();
}

std::optional<QDateTime> SyncTracker::firstRunFloor() const
{
    if (!m_db)
        return std::nullopt;
    SqliteStatement statement(m_db, "SELECT floor_ms FROM first_run_floor WHERE id = 1");
    if (!statement.next())
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(statement.int64(0), QTimeZone::utc());
}

void SyncTracker::setFirstRunFloor(const std::optional<QDateTime> &floor)
{
    if (!m_db)
        return;
    if (!floor || !floor->isValid()) {
        SqliteStatement(m_db, "DELETE FROM first_run_floor").exec();
        return;
    }
    SqliteStatement statement(m_db, "INSERT OR REPLACE INTO first_run_floor (id, floor_ms) VALUES (1, ?)");
    statement.bind(1, floor->toMSecsSinceEpoch());
    statement.exec();
}
