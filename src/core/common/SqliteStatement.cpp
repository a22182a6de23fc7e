/*
 * Wraps one sqlite3 prepared statement: construction prepares it, the bind calls attach values,
 * next or exec steps it, the column getters read the current row, and reset readies it for reuse.
 * A single failed flag gathers prepare, bind and step errors, and next and exec refuse to run
 * while it is set, so a caller can check failed() once after its loop.
 */
#include "core/common/SqliteStatement.h"

#include <sqlite3.h>

SqliteStatement::SqliteStatement(sqlite3 *db, const char *sql)
    : m_db(db)
{
    // A length of -1 reads the SQL up to its NUL; on failure the statement stays null and failed.
    if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
        m_statement = nullptr;
        m_failed = true;
    }
}

SqliteStatement::~SqliteStatement()
{
    // sqlite3_finalize does nothing for a null statement, so one that never prepared needs no
    // check.
    sqlite3_finalize(m_statement);
}

void SqliteStatement::checkBind(int rc)
{
    if (rc != SQLITE_OK)
        m_failed = true;
}

void SqliteStatement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone when this call returns.
    checkBind(sqlite3_bind_text64(m_statement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
}

void SqliteStatement::bind(int index, qint64 value)
{
    checkBind(sqlite3_bind_int64(m_statement, index, value));
}

void SqliteStatement::bind(int index, double value)
{
    checkBind(sqlite3_bind_double(m_statement, index, value));
}

void SqliteStatement::bindBlob(int index, const QByteArray &bytes)
{
    // A null array binds NULL; an empty but non-null one binds a zero-length blob.
    if (bytes.isNull())
        bindNull(index);
    else
        checkBind(
            sqlite3_bind_blob64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT));
}

void SqliteStatement::bindNull(int index)
{
    checkBind(sqlite3_bind_null(m_statement, index));
}

void SqliteStatement::bindOptional(int index, const QString &text)
{
    if (text.isNull())
        bindNull(index);
    else
        bind(index, text);
}

bool SqliteStatement::next()
{
    // A statement whose values did not all bind must not run with the ones that did.
    if (!m_statement || m_failed)
        return false;
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    // SQLITE_DONE is a normal end; any other code marks the statement failed, so a caller can tell
    // an error from an empty result.
    if (rc != SQLITE_DONE)
        m_failed = true;
    return false;
}

bool SqliteStatement::exec()
{
    if (!m_statement || m_failed)
        return false;
    const int rc = sqlite3_step(m_statement);
    // A statement that yields a row counts as failed here as well.
    if (rc != SQLITE_DONE) {
        m_failed = true;
        return false;
    }
    return true;
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    // Clears earlier bind and step failures, except for a statement that never prepared.
    m_failed = m_statement == nullptr;
}

QString SqliteStatement::text(int column) const
{
    return optionalText(column).value_or(QString());
}

std::optional<QString> SqliteStatement::optionalText(int column) const
{
    const auto *data = sqlite3_column_text(m_statement, column);
    if (!data)
        return std::nullopt;
    // The byte count is read after sqlite3_column_text, so it measures the UTF-8 text that was
    // returned, embedded NULs included.
    return QString::fromUtf8(reinterpret_cast<const char *>(data), sqlite3_column_bytes(m_statement, column));
}

qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

double SqliteStatement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

QByteArray SqliteStatement::blob(int column) const
{
    const void *data = sqlite3_column_blob(m_statement, column);
    // A zero-length blob also comes back as a null pointer, so it reads as an empty array.
    if (!data)
        return {};
    return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(m_statement, column));
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

bool sqliteExec(sqlite3 *db, const char *sql, QString *error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // Prefers the message sqlite3_exec returned, else the connection's last error.
    if (error)
        *error = QString::fromUtf8(message ? message : sqlite3_errmsg(db));
    // sqlite3_free accepts a null pointer, so a missing message needs no check.
    sqlite3_free(message);
    return false;
}
