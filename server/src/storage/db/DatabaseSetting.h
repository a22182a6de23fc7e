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
// Whether the value itself holds a password (in its user part or as a
// "password" parameter), rather than leaving it to ~/.pgpass or PGPASSWORD.
bool holdsPassword(const QString &value);
// A message about the value (libpq's among them) with every trace of its
// password taken out. libpq quotes what it could not read, for a
// malformed URI the whole of it, and a URI it misreads may put part of the
// password where it expects a host, port or database name.
QString scrubbed(const QString &message, const QString &value);

} // namespace DatabaseSetting
