#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

// One backend's prepared statement; SqlStatement is what callers hold.
class StatementBackend
{
public:
    virtual ~StatementBackend() = default;

    virtual bool isValid() const = 0;
    virtual void bindText(int index, const QString &text) = 0;
    virtual void bindInt(int index, qint64 value) = 0;
    virtual void bindReal(int index, double value) = 0;
    // A null QByteArray binds NULL.
    virtual void bindBlob(int index, const QByteArray &bytes) = 0;
    virtual void bindNull(int index) = 0;
    virtual bool next() = 0;
    virtual bool exec() = 0;
    virtual void reset() = 0;
    virtual qint64 changes() const = 0;
    virtual std::optional<QString> optionalText(int column) const = 0;
    virtual qint64 int64(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual QByteArray blob(int column) const = 0;
    virtual bool isNull(int column) const = 0;
    virtual bool failed() const = 0;
};

// A connection to the archive's database, SQLite or PostgreSQL. Callers write
// one SQL text for both: parameters are ?1, ?2, … and every value from outside
// reaches the database only through them, never through the statement text.
// Each connection is used by one thread at a time (Storage holds a lock).
class Database
{
public:
    enum class Backend { Sqlite, Postgres };

    virtual ~Database() = default;

    virtual Backend backend() const = 0;
    bool isPostgres() const { return backend() == Backend::Postgres; }

    virtual std::unique_ptr<StatementBackend> prepare(const char *sql) = 0;
    // Statements without parameters (schema, transaction control); several
    // may be separated by semicolons.
    virtual bool exec(const char *sql, QString *error = nullptr) = 0;
    // A write transaction; on SQLite it takes the write lock at once, so two
    // writers never deadlock on an upgrade from a read lock.
    virtual bool begin(QString *error = nullptr) = 0;
    bool commit(QString *error = nullptr) { return exec("COMMIT", error); }
    void rollback() { exec("ROLLBACK"); }

    // The database's message for the most recent failure.
    virtual QString errorMessage() const = 0;
    // False when the database server cannot be reached (after trying to
    // reconnect once); a file database is always reachable.
    virtual bool isReachable() = 0;
    // How often the connection has been found lost; a request during which
    // this grew failed for want of the database, not of its own doing.
    virtual quint64 connectionLosses() const { return 0; }
};

// A prepared statement, released when it goes out of scope. A value that fails
// to bind marks the statement failed, and a failed statement never runs.
class SqlStatement
{
public:
    SqlStatement(Database &db, const char *sql)
        : m_backend(db.prepare(sql))
    { }

    bool isValid() const { return m_backend->isValid(); }
    void bind(int index, const QString &text) { m_backend->bindText(index, text); }
    void bind(int index, qint64 value) { m_backend->bindInt(index, value); }
    void bind(int index, double value) { m_backend->bindReal(index, value); }
    void bindBlob(int index, const QByteArray &bytes) { m_backend->bindBlob(index, bytes); }
    void bindNull(int index) { m_backend->bindNull(index); }
    // A null QString binds NULL, any other string (empty included) binds text.
    void bindOptional(int index, const QString &text)
    {
        if (text.isNull())
            bindNull(index);
        else
            bind(index, text);
    }

    // true while a row is available; check failed() afterwards.
    bool next() { return m_backend->next(); }
    // Runs a statement that returns no rows.
    bool exec() { return m_backend->exec(); }
    // Ready to run again; every parameter must be bound anew.
    void reset() { m_backend->reset(); }
    // Rows the last exec() inserted, changed or deleted.
    qint64 changes() const { return m_backend->changes(); }

    QString text(int column) const { return m_backend->optionalText(column).value_or(QString()); }
    // None for NULL, so an empty text and a missing one stay apart.
    std::optional<QString> optionalText(int column) const { return m_backend->optionalText(column); }
    qint64 int64(int column) const { return m_backend->int64(column); }
    double real(int column) const { return m_backend->real(column); }
    QByteArray blob(int column) const { return m_backend->blob(column); }
    bool isNull(int column) const { return m_backend->isNull(column); }
    bool failed() const { return m_backend->failed(); }

private:
    std::unique_ptr<StatementBackend> m_backend;
};
