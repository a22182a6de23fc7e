#pragma once

#include <QList>
#include <QString>

class Database;

// One owner's part of each schema version, for each database: entry i brings
// its tables from version i to i + 1, null where that version left them
// alone. Released entries never change; a change to a table appends an entry
// to both lists. PostgreSQL archives begin at version 3: their first two
// entries are null and the third creates the tables as they are from then on.
struct SchemaSteps
{
    QList<const char *> sqlite;
    QList<const char *> postgres;
};

namespace Migrations {

// The schema version these owners' steps reach; SQLite's PRAGMA user_version
// holds it, on PostgreSQL the schema_version table.
int latestVersion(const QList<SchemaSteps> &owners);

// Brings the database up to latestVersion() step by step, each version in its
// own transaction. A database from a newer build is refused rather than
// guessed at. On PostgreSQL several processes may start at once: one upgrades,
// the others wait for it and find the work done.
bool migrate(Database &db, const QList<SchemaSteps> &owners, QString *error);

// The version the database is at (0 when new); -1 when it cannot be read.
int currentVersion(Database &db);

} // namespace Migrations
