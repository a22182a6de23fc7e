#pragma once

#include <QList>
#include <QString>

struct sqlite3;

// One owner's part of each schema version: entry i brings its tables from
// version i to i + 1, null where that version left them alone. Released
// entries never change; a change to a table appends an entry.
using SchemaSteps = QList<const char *>;

namespace Migrations {

// The schema version these owners' steps reach; PRAGMA user_version holds it.
int latestVersion(const QList<SchemaSteps> &owners);

// Brings the database up to latestVersion() step by step, each version in its
// own transaction. A database from a newer build is refused rather than
// guessed at.
bool migrate(sqlite3 *db, const QList<SchemaSteps> &owners, QString *error);

} // namespace Migrations
