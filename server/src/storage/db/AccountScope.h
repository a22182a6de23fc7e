#pragma once

#include <QtGlobal>
#include <optional>

class Database;

// PostgreSQL's second line behind the queries: row-level security lets a
// connection see the account tables' rows of the account it was set to
// only, or every row for the service's own work across accounts (none: the
// list of accounts, an account's removal). A connection never set sees no
// row at all. SQLite has no such thing; there the queries alone keep
// accounts apart.
namespace AccountScope {

// The SQL that puts a table under the rule (its account_id column).
QByteArray policySql(const char *table);

// Sets the connection to one account, or to all of them. False when the
// database refused.
bool apply(Database &db, std::optional<qint64> account);

} // namespace AccountScope
