/*
 * Supplies PostgreSQL statements for the screenshot table. Its search column is a tsvector of four
 * word lists weighted A to D, set on insert and rebuilt on retitle. The 'simple' configuration
 * neither stems nor drops words, so the words stay as PostgresSearch split them.
 */
#include "storage/postgres/PostgresScreenshotTable.h"

#include "storage/search/PostgresSearch.h"

// A row with a non-empty source_app counts under that app; any other row counts under the first
// string of urls, or under NULL when urls does not start like a JSON array of strings.
const char *PostgresScreenshotTable::sourcesSql() const
{
    // The addresses are a JSON array the service wrote itself.
    return R"SQL(
        SELECT CASE WHEN source_app IS NOT NULL AND source_app != '' THEN 'app' ELSE 'site' END,
               coalesce(nullif(source_app, ''), CASE WHEN urls ~ '^\[\s*"' THEN urls::jsonb ->> 0 END),
               count(*)
        FROM screenshots WHERE account_id = ?1 GROUP BY 1, 2)SQL";
}

QStringList PostgresScreenshotTable::searchWords(const QString &title, const ScreenshotRecord &record) const
{
    const PostgresSearch::ScreenshotWords words
        = PostgresSearch::screenshotWords(title, record.summary, record.ocrText, record.topics, record.urls);
    // The order is title, lead, topics and URLs, then body, the same order as the A to D weights
    // in the SQL.
    return {words.title, words.lead, words.topicsAndUrls, words.body};
}

const char *PostgresScreenshotTable::insertSql() const
{
    // A second upload of the same sha256 for one account inserts nothing and returns no id.
    return R"SQL(
        INSERT INTO screenshots(sha256, mime_type, byte_size, width, height, source_device, taken_at,
                                uploaded_at, summary, source_app, ocr_text, topics, urls, embedding, title, search,
                                account_id)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15,
                setweight(to_tsvector('simple', ?16), 'A') || setweight(to_tsvector('simple', ?17), 'B')
                || setweight(to_tsvector('simple', ?18), 'C') || setweight(to_tsvector('simple', ?19), 'D'), ?20)
        ON CONFLICT(account_id, sha256) DO NOTHING RETURNING id)SQL";
}

const char *PostgresScreenshotTable::capturedHoursSql() const
{
    // The hour is local: ?4 minutes are added before truncating, so 23:30 UTC with ?4 = 120 falls
    // in hour 01 of the next day.
    return R"SQL(
        SELECT to_char(date_trunc('hour', (coalesce(taken_at, uploaded_at)::timestamptz AT TIME ZONE 'UTC')
                                          + make_interval(mins => CAST(?4 AS integer))),
                       'YYYY-MM-DD"T"HH24') AS hour,
               count(*)
        FROM screenshots
        WHERE account_id = ?1 AND coalesce(taken_at, uploaded_at) >= ?2 AND coalesce(taken_at, uploaded_at) < ?3
        GROUP BY hour)SQL";
}

const char *PostgresScreenshotTable::retitleSql() const
{
    return R"SQL(
        UPDATE screenshots SET title = ?2,
          search = setweight(to_tsvector('simple', ?3), 'A') || setweight(to_tsvector('simple', ?4), 'B')
                   || setweight(to_tsvector('simple', ?5), 'C') || setweight(to_tsvector('simple', ?6), 'D')
        WHERE id = ?1)SQL";
}
