#pragma once

#include <QList>

// The archive's tables on PostgreSQL: each row carries its own search words,
// and row-level security backs the queries' account filter up.
namespace PostgresArchiveSchema {

// Entry i brings the tables from version i to i + 1 (SchemaSteps); archives
// there begin at version 3.
QList<const char *> steps();

} // namespace PostgresArchiveSchema
