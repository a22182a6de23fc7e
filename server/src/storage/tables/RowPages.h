#pragma once

#include <QString>
#include <functional>
#include <optional>

class Database;
class SqlStatement;

// One account's rows read a page at a time, whatever the database: a
// PostgreSQL result is held whole by the client, so one query over a
// million rows would be a million rows in memory.
namespace RowPages {

inline constexpr qint64 kPageRows = 1000;

// sql takes the account as ?1 and gives one number.
std::optional<qint64> count(Database &db, const char *sql, qint64 account);

// sql takes the account as ?1, the last id of the page before as ?2 and the
// page's size as ?3, and gives rows ordered by id, the id first. Write the
// account's test as "+account_id = ?1": SQLite would otherwise pick an
// index led by the account and sort all of its rows for every page, where
// walking the ids reads each row once. row is
// called for each; false from it stops the reading, and byId returns false
// leaving *error to the row's caller.
bool byId(Database &db, const char *sql, qint64 account, QString *error,
          const std::function<bool(const SqlStatement &row)> &row);

} // namespace RowPages
