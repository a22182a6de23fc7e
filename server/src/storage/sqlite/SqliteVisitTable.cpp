/*
 * Supplies the SQLite statements for the visits table; triggers maintain the search index, so
 * searchWords returns nothing.
 */
#include "storage/sqlite/SqliteVisitTable.h"

QStringList SqliteVisitTable::searchWords(const VisitRecord &) const
{
    return {};
}

const char *SqliteVisitTable::insertSql() const
{
    return R"SQL(
        INSERT INTO visits(device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                           first_seen_at, embedding, account_id)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?12)
        ON CONFLICT DO NOTHING)SQL";
}

const char *SqliteVisitTable::updateSql() const
{
    // The last_visit_at <= ?4 test skips reports older than the stored one, and a null ?5 keeps
    // the existing embedding.
    return R"SQL(
        UPDATE visits SET title = ?2, visit_count = ?3, last_visit_at = ?4, embedding = coalesce(?5, embedding)
        WHERE id = ?1 AND account_id = ?8 AND last_visit_at <= ?4)SQL";
}

const char *SqliteVisitTable::visitedHoursSql() const
{
    // With ?4 zero, the hour is the text's first 13 characters; otherwise each time is first
    // shifted by ?4 minutes.
    return R"SQL(
        SELECT CASE WHEN ?4 = 0 THEN substr(last_visit_at, 1, 13)
                    ELSE strftime('%Y-%m-%dT%H', last_visit_at, ?4 || ' minutes') END AS hour,
               count(*)
        FROM visits WHERE account_id = ?1 AND last_visit_at >= ?2 AND last_visit_at < ?3
        GROUP BY hour)SQL";
}
