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
    if (sqlite3_open(encoded.constData(), &m_db) != SQLITE_OK) {
        sqlite3_close(m_db);
        m_db = nullptr;
        qFatal("Failed to open sync database at %s", encoded.constData());
    }
    sqliteExec(m_db,
               "CREATE TABLE IF NOT EXISTS synced_assets ("
               "asset_id TEXT PRIMARY KEY, uploaded_at TEXT NOT NULL)");
}

SyncTracker::~SyncTracker()
{
    sqlite3_close(m_db);
}

int SyncTracker::count() const
{
    SqliteStatement statement(m_db, "SELECT COUNT(*) FROM synced_assets");
    if (!statement.next())
        return 0;
    return static_cast<int>(statement.int64(0));
}

bool SyncTracker::isSynced(const QString &assetId) const
{
    SqliteStatement statement(m_db, "SELECT 1 FROM synced_assets WHERE asset_id = ? LIMIT 1");
    statement.bind(1, assetId);
    return statement.next();
}

void SyncTracker::markSynced(const QString &assetId)
{
    SqliteStatement statement(m_db, "INSERT OR IGNORE INTO synced_assets (asset_id, uploaded_at) VALUES (?, ?)");
    statement.bind(1, assetId);
    statement.bind(2, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
    statement.exec();
}
