#pragma once

#include <QString>

struct sqlite3;

namespace Migrations {

// The schema version this build writes; PRAGMA user_version holds it.
int latestVersion();

// Brings the database up to latestVersion() step by step, each step in its own
// transaction. A database from a newer build is refused rather than guessed at.
bool migrate(sqlite3 *db, QString *error);

} // namespace Migrations
