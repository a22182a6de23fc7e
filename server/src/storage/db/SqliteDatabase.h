#pragma once

#include "storage/db/Database.h"

#include <QString>
#include <memory>

struct sqlite3;

// The archive in one SQLite file: the default, for one person on one machine.
class SqliteDatabase final : public Database
{
public:
    enum class Mode { ReadWrite, ReadOnly };

    // A read-only open never creates the file: a wrong path must not leave an
    // empty archive behind for the service to find later.
    static std::unique_ptr<SqliteDatabase> open(const QString &path, Mode mode, QString *error);
    ~SqliteDatabase() override;

    Backend backend() const override { return Backend::Sqlite; }
    std::unique_ptr<StatementBackend> prepare(const char *sql) override;
    bool exec(const char *sql, QString *error = nullptr) override;
    bool begin(QString *error = nullptr) override;
    QString errorMessage() const override;
    bool isReachable() override { return true; }

    // For what only SQLite has (its full-text index).
    sqlite3 *handle() const { return m_db; }

private:
    explicit SqliteDatabase(sqlite3 *db)
        : m_db(db)
    { }

    sqlite3 *m_db;
};
