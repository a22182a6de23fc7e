#include "dashboard/ReadOnlyDatabase.h"

#include <QFile>
#include <sqlite3.h>

ReadOnlyDatabase::ReadOnlyDatabase(const QString &path)
{
    // Read-only and never created: a wrong path must not leave an empty
    // archive behind for the service to find later.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        m_error = QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    // A writer's checkpoint can hold the lock for a moment.
    sqlite3_busy_timeout(m_db, 5000);
}

ReadOnlyDatabase::~ReadOnlyDatabase()
{
    sqlite3_close(m_db);
}
