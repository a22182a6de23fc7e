/*
 * Stores each account's retention limits in retention_settings and supplies its schema for SQLite
 * and PostgreSQL, both of which first gain the table at version 6. days and bindDays convert
 * between a NULL column and an empty optional in both directions, and limited skips rows where
 * both columns are NULL.
 */
#include "storage/tables/RetentionSettings.h"

#include "storage/db/AccountScope.h"
#include "storage/db/Database.h"

namespace {

const char *const kRetentionVersion6 = R"SQL(
CREATE TABLE retention_settings(
  account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  screenshot_days INTEGER,
  visit_days INTEGER
);
)SQL";

const char *const kRetentionPostgresVersion6Table = R"SQL(
CREATE TABLE retention_settings(
  account_id BIGINT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  screenshot_days INTEGER,
  visit_days INTEGER
);
)SQL";

std::optional<int> days(const SqlStatement &query, int column)
{
    if (query.isNull(column))
        return std::nullopt;
    return int(query.int64(column));
}

void bindDays(SqlStatement &statement, int index, std::optional<int> value)
{
    if (value)
        statement.bind(index, qint64(*value));
    else
        statement.bindNull(index);
}

} // namespace

SchemaSteps RetentionSettings::schema()
{
    // Static, so the pointer from constData stays valid after schema returns; the PostgreSQL table
    // has its account policy SQL appended.
    static const QByteArray postgres
        = QByteArray(kRetentionPostgresVersion6Table) + AccountScope::policySql("retention_settings");
    // Five null entries leave the versions before 6 untouched; the first list carries the SQLite
    // table and the second the PostgreSQL one.
    return {{nullptr, nullptr, nullptr, nullptr, nullptr, kRetentionVersion6},
            {nullptr, nullptr, nullptr, nullptr, nullptr, postgres.constData()}};
}

std::optional<RetentionSetting> RetentionSettings::get(Database &db, qint64 account)
{
    SqlStatement query(db, "SELECT screenshot_days, visit_days FROM retention_settings WHERE account_id = ?1");
    query.bind(1, account);
    // No row and no error gives a default setting, for an account that never set one; an error
    // gives none.
    if (!query.next()) {
        if (query.failed() || !query.isValid())
            return std::nullopt;
        return RetentionSetting{};
    }
    RetentionSetting setting{days(query, 0), days(query, 1)};
    while (query.next()) { }
    return setting;
}

bool RetentionSettings::set(Database &db, qint64 account, const RetentionSetting &setting)
{
    SqlStatement upsert(db, "INSERT INTO retention_settings(account_id, screenshot_days, visit_days) "
                            "VALUES (?1, ?2, ?3) ON CONFLICT(account_id) DO UPDATE SET "
                            "screenshot_days = excluded.screenshot_days, visit_days = excluded.visit_days");
    upsert.bind(1, account);
    bindDays(upsert, 2, setting.screenshotDays);
    bindDays(upsert, 3, setting.visitDays);
    // ON CONFLICT updates the existing row, so an account holds at most one row; an empty optional
    // is written as NULL.
    return upsert.exec();
}

QList<QPair<qint64, RetentionSetting>> RetentionSettings::limited(Database &db)
{
    QList<QPair<qint64, RetentionSetting>> accounts;
    SqlStatement query(db, "SELECT account_id, screenshot_days, visit_days FROM retention_settings "
                           "WHERE screenshot_days IS NOT NULL OR visit_days IS NOT NULL ORDER BY account_id");
    while (query.next())
        accounts.append({query.int64(0), RetentionSetting{days(query, 1), days(query, 2)}});
    return accounts;
}
