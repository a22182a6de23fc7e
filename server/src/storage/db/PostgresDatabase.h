#pragma once

#include "storage/db/Database.h"

#include <QByteArray>
#include <QString>
#include <memory>

struct pg_conn;

// The archive on a PostgreSQL server, through libpq, for a household or a
// team: several service processes share one database.
class PostgresDatabase final : public Database
{
public:
    // conninfo: a postgresql:// URI or key=value pairs; empty takes
    // everything from the PG* environment variables, as psql does. The
    // error never repeats the password.
    static std::unique_ptr<PostgresDatabase> connect(const QString &conninfo, QString *error);
    ~PostgresDatabase() override;

    Backend backend() const override { return Backend::Postgres; }
    std::unique_ptr<StatementBackend> prepare(const char *sql) override;
    bool exec(const char *sql, QString *error = nullptr) override;
    bool begin(QString *error = nullptr) override;
    QString errorMessage() const override;
    bool isReachable() override;
    quint64 connectionLosses() const override { return m_losses; }

    // The statement text libpq is sent: ?N becomes $N outside quotes.
    static QByteArray toServerSql(const char *sql);

private:
    explicit PostgresDatabase(pg_conn *conn)
        : m_conn(conn)
    { }
    friend class PostgresStatement;

    // Reconnects a lost connection, but never inside a transaction: the
    // statements after a reconnect would run outside it and commit half of
    // what the caller meant as one.
    bool ensureConnected();
    void noteResult(bool ok);

    pg_conn *m_conn;
    bool m_inTransaction = false;
    quint64 m_losses = 0;
    QString m_error;
};
