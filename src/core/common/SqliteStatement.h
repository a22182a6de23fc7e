#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct sqlite3;
struct sqlite3_stmt;

// One prepared statement, finalized when it goes out of scope. Every value from
// outside reaches SQL only through bind(), never through the statement text.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, const char *sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool isValid() const { return m_statement != nullptr; }

    // Parameters are 1-based as in SQLite. A value that fails to bind marks the
    // statement failed, and a failed statement never steps.
    void bind(int index, const QString &text);
    void bind(int index, qint64 value);
    void bind(int index, double value);
    void bindBlob(int index, const QByteArray &bytes);
    void bindNull(int index);
    // A null QString binds NULL, any other string (empty included) binds text.
    void bindOptional(int index, const QString &text);

    // true while a row is available; check failed() afterwards.
    bool next();
    // Runs a statement that returns no rows; true on SQLITE_DONE.
    bool exec();
    void reset();

    QString text(int column) const;
    // None for NULL, so an empty text and a missing one stay apart.
    std::optional<QString> optionalText(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QByteArray blob(int column) const;
    bool isNull(int column) const;

    bool failed() const { return m_failed; }

private:
    void checkBind(int rc);

    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    bool m_failed = false;
};

// Runs statements without parameters (schema, pragmas, transactions).
bool sqliteExec(sqlite3 *db, const char *sql, QString *error = nullptr);
