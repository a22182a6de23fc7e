#pragma once

#include "storage/db/Database.h"

#include <QByteArray>
#include <QString>
#include <memory>

struct pg_conn;
struct pg_result;

// The archive on a PostgreSQL server, through libpq, for a household or a
// team: several service processes share one database.
class PostgresDatabase final : public Database
{
public:
    // Why a connection could not be made: a server that does not answer
    // (or is starting, stopping or full) may answer later; one that turns
    // this role away (wrong or missing password, no such role or database,
    // no right to connect) will until a person changes something.
    enum class Failure { Unreachable, Refused };

    // conninfo: a postgresql:// URI or key=value pairs; empty takes
    // everything from the PG* environment variables, as psql does. The
    // error never repeats the password.
    static std::unique_ptr<PostgresDatabase> connect(const QString &conninfo, QString *error,
                                                     Failure *failure = nullptr);
    ~PostgresDatabase() override;

    Backend backend() const override { return Backend::Postgres; }
    std::unique_ptr<StatementBackend> prepare(const char *sql) override;
    bool exec(const char *sql, QString *error = nullptr) override;
    bool begin(QString *error = nullptr) override;
    QString errorMessage() const override;
    bool isReachable() override;
    quint64 connectionLosses() const override { return m_losses; }

    // The SQLSTATE of the most recent failed statement ("42501": no right
    // to do it); empty when the server gave none.
    QString lastSqlState() const { return m_sqlState; }

    // The statement text libpq is sent: ?N becomes $N outside quotes.
    static QByteArray toServerSql(const char *sql);

private:
    PostgresDatabase(pg_conn *conn, QString conninfo)
        : m_conn(conn)
        , m_conninfo(std::move(conninfo))
    { }
    friend class PostgresStatement;

    // Reconnects a lost connection, but never inside a transaction: the
    // statements after a reconnect would run outside it and commit half of
    // what the caller meant as one.
    bool ensureConnected();
    bool closedWhileIdle();
    void noteResult(const pg_result *result, bool ok);

    pg_conn *m_conn;
    // Kept to take its password out of libpq's messages.
    QString m_conninfo;
    QString m_sqlState;
    bool m_inTransaction = false;
    quint64 m_losses = 0;
    // Found gone though libpq may not say so yet.
    bool m_lost = false;
    QString m_error;
};
