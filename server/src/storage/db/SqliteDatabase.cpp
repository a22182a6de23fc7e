/*
 * Opens the archive's SQLite file and adapts statements to StatementBackend by forwarding each
 * call to SqliteStatement. open picks the flags, sets a busy timeout and registers the search
 * functions; on any failure it closes the handle and returns null with *error set. The database
 * owns the handle and closes it on destruction, while each SqliteBackend keeps only the raw
 * pointer, so statements must not outlive their database.
 */
#include "storage/db/SqliteDatabase.h"

#include "storage/search/SearchVocabulary.h"

#include "core/common/SqliteStatement.h"

#include <QFile>
#include <sqlite3.h>

namespace {

class SqliteBackend final : public StatementBackend
{
public:
    SqliteBackend(sqlite3 *db, const char *sql)
        : m_db(db)
        , m_statement(db, sql)
    { }

    bool isValid() const override { return m_statement.isValid(); }
    void bindText(int index, const QString &text) override { m_statement.bind(index, text); }
    void bindInt(int index, qint64 value) override { m_statement.bind(index, value); }
    void bindReal(int index, double value) override { m_statement.bind(index, value); }
    void bindBlob(int index, const QByteArray &bytes) override { m_statement.bindBlob(index, bytes); }
    void bindNull(int index) override { m_statement.bindNull(index); }
    bool next() override { return m_statement.next(); }
    bool exec() override
    {
        const bool done = m_statement.exec();
        // sqlite3_changes64 counts the rows of the handle's most recent insert, update or delete,
        // so it is read right after exec; a failed exec reports 0.
        m_changes = done ? sqlite3_changes64(m_db) : 0;
        return done;
    }
    void reset() override { m_statement.reset(); }
    qint64 changes() const override { return m_changes; }
    std::optional<QString> optionalText(int column) const override { return m_statement.optionalText(column); }
    qint64 int64(int column) const override { return m_statement.int64(column); }
    double real(int column) const override { return m_statement.real(column); }
    QByteArray blob(int column) const override { return m_statement.blob(column); }
    bool isNull(int column) const override { return m_statement.isNull(column); }
    bool failed() const override { return m_statement.failed(); }

private:
    sqlite3 *m_db;
    SqliteStatement m_statement;
    qint64 m_changes = 0;
};

} // namespace

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString &path, Mode mode, QString *error)
{
    // With NOMUTEX, SQLite does not serialize calls on this handle, so only one thread may use it
    // at a time. ReadOnly leaves out CREATE, so a missing file makes the open fail.
    const int flags = SQLITE_OPEN_NOMUTEX
        | (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        *error = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    // A writer's checkpoint, or another writer, can hold the lock for a moment.
    sqlite3_busy_timeout(db, 5000);
    // The search's triggers split words with the service's own function.
    if (!SearchVocabulary::addSqliteFunctions(db)) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db));
}

SqliteDatabase::~SqliteDatabase()
{
    sqlite3_close(m_db);
}

std::unique_ptr<StatementBackend> SqliteDatabase::prepare(const char *sql)
{
    return std::make_unique<SqliteBackend>(m_db, sql);
}

bool SqliteDatabase::exec(const char *sql, QString *error)
{
    return sqliteExec(m_db, sql, error);
}

bool SqliteDatabase::begin(QString *error)
{
    // IMMEDIATE takes the write lock at BEGIN, so a transaction waits up front rather than finding
    // the lock taken at its first write.
    return sqliteExec(m_db, "BEGIN IMMEDIATE", error);
}

QString SqliteDatabase::errorMessage() const
{
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}
