/*
 * Supplies PostgreSQL statements for the visit table, whose search column weights title words A
 * and address words C.
 */
#include "storage/postgres/PostgresVisitTable.h"

#include "storage/search/PostgresSearch.h"

QStringList PostgresVisitTable::searchWords(const VisitRecord &visit) const
{
    // Title words come first, then address words, the order of the A and C weights in the SQL.
    return {PostgresSearch::words(visit.title), PostgresSearch::words(visit.url)};
}

const char *PostgresVisitTable::insertSql() const
{
    return R"SQL(
        INSERT INTO visits(device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                           first_seen_at, embedding, search, account_id)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9,
                setweight(to_tsvector('simple', ?10), 'A') || setweight(to_tsvector('simple', ?11), 'C'), ?12)
        ON CONFLICT DO NOTHING)SQL";
}

const char *PostgresVisitTable::updateSql() const
{
    // A row whose last_visit_at is already after ?4 is left untouched, so a late, older report
    // cannot roll the counts back. When ?5 is null, the old embedding and search words stay.
    return R"SQL(
        UPDATE visits SET title = ?2, visit_count = ?3, last_visit_at = ?4, embedding = coalesce(?5, embedding),
            search = CASE WHEN ?5 IS NULL THEN search
                     ELSE setweight(to_tsvector('simple', ?6), 'A') || setweight(to_tsvector('simple', ?7), 'C') END
        WHERE id = ?1 AND account_id = ?8 AND last_visit_at <= ?4)SQL";
}

const char *PostgresVisitTable::visitedHoursSql() const
{
    // Each page counts once, in the local hour (?4 minutes east of UTC) of its latest visit.
    return R"SQL(
        SELECT to_char(date_trunc('hour', (last_visit_at::timestamptz AT TIME ZONE 'UTC')
                                          + make_interval(mins => CAST(?4 AS integer))),
                       'YYYY-MM-DD"T"HH24') AS hour,
               count(*)
        FROM visits WHERE account_id = ?1 AND last_visit_at >= ?2 AND last_visit_at < ?3
        GROUP BY hour)SQL";
}
