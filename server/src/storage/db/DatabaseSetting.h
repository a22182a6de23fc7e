#pragma once

#include <QString>

// The "database" setting: empty for the SQLite file in the data folder, or a
// postgresql:// URI (postgres:// too) for a PostgreSQL server. Whatever the
// URI leaves out comes from the PG* environment variables and ~/.pgpass, as
// for psql; "postgresql://" alone takes everything from there.
namespace DatabaseSetting {

bool isPostgres(const QString &value);
// Empty when the value can be used; else why not (never repeating a password).
QString problem(const QString &value);
// The value as it may be written to a log: user, host, port and database,
// never a password.
QString redacted(const QString &value);

} // namespace DatabaseSetting
