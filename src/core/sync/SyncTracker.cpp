#include "SyncTracker.h"

#include "core/common/IsoDate.h"
#include "core/common/SqliteStatement.h"
#include "core/settings/ConfigPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

SyncTracker::SyncTracker()
    : SyncTracker(QDir(Config::configDir()).filePath(QStringLiteral("sync.db")))
{ }

SyncTracker::SyncTracker(const QString &path)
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
                           "asset_id TEXT PRIMARY KEY, uploaded_at TEXT NOT NULL)",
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
        return;
    }
    m_openError = QStringLiteral("Failed to open sync database at %1: %2").arg(path, reason);
    sqlite3_close(m_db);
    m_db = nullptr;
}

SyncTracker::~SyncTracker()
{
    sqlite3_close(m_db);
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

void SyncTracker::markSynced(const QString &assetId)
{
    if (!m_db)
        return;
    SqliteStatement statement(m_db, "INSERT OR IGNORE INTO synced_assets (asset_id, uploaded_at) VALUES (?, ?)");
    statement.bind(1, assetId);
    statement.bind(2, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
    statement.exec();
}
