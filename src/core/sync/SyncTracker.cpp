#include "SyncTracker.h"

#include "core/common/IsoDate.h"
#include "core/settings/ConfigPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

namespace {

// Finalises on every path out of a call.
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool isValid() const { return m_statement != nullptr; }
    bool bindText(int index, const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        return sqlite3_bind_text(m_statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT)
            == SQLITE_OK;
    }
    int step() { return sqlite3_step(m_statement); }
    sqlite3_stmt *handle() const { return m_statement; }

private:
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace

SyncTracker::SyncTracker()
    : SyncTracker(QDir(Config::configDir()).filePath(QStringLiteral("sync.db")))
{ }

SyncTracker::SyncTracker(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int opened = sqlite3_open(encoded.constData(), &m_db);
    // Opening is lazy: creating the table is what shows that the file can
    // really be used (a directory, junk, a read-only place).
    const int created = opened == SQLITE_OK ? sqlite3_exec(m_db,
                                                           "CREATE TABLE IF NOT EXISTS synced_assets ("
                                                           "asset_id TEXT PRIMARY KEY, uploaded_at TEXT NOT NULL)",
                                                           nullptr, nullptr, nullptr)
                                            : opened;
    if (created != SQLITE_OK) {
        const QString reason
            = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(opened));
        m_openError = QStringLiteral("Failed to open sync database at %1: %2").arg(path, reason);
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

SyncTracker::~SyncTracker()
{
    sqlite3_close(m_db);
}

int SyncTracker::count() const
{
    if (!m_db)
        return 0;
    Statement statement(m_db, "SELECT COUNT(*) FROM synced_assets");
    if (!statement.isValid() || statement.step() != SQLITE_ROW)
        return 0;
    return sqlite3_column_int(statement.handle(), 0);
}

bool SyncTracker::isSynced(const QString &assetId) const
{
    if (!m_db)
        return false;
    Statement statement(m_db, "SELECT 1 FROM synced_assets WHERE asset_id = ? LIMIT 1");
    if (!statement.isValid() || !statement.bindText(1, assetId))
        return false;
    return statement.step() == SQLITE_ROW;
}

void SyncTracker::markSynced(const QString &assetId)
{
    if (!m_db)
        return;
    Statement statement(m_db, "INSERT OR IGNORE INTO synced_assets (asset_id, uploaded_at) VALUES (?, ?)");
    if (!statement.isValid() || !statement.bindText(1, assetId)
        || !statement.bindText(2, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc())))
        return;
    statement.step();
}
