#pragma once

#include <QList>
#include <QString>

class Database;

// The archive's tables in an SQLite file: the rows, and the full-text index
// that triggers keep in step with them.
namespace SqliteArchiveSchema {

// Entry i brings the tables from version i to i + 1 (SchemaSteps).
QList<const char *> steps();

// Screenshots stored before they had titles get one from their text: the
// heading is no longer known, so their first line of words. (PostgreSQL
// archives had titles from the start.)
bool backfillTitles(Database &db, QString *error);

} // namespace SqliteArchiveSchema
