#include "storage/sqlite/SqliteScreenshotTable.h"

const char *SqliteScreenshotTable::sourcesSql() const
{
    // The addresses are a JSON array the service wrote itself.
    return R"SQL(
        SELECT CASE WHEN source_app IS NOT NULL AND source_app != '' THEN 'app' ELSE 'site' END,
               coalesce(nullif(source_app, ''),
                        (SELECT value FROM json_each(CASE WHEN json_valid(urls) THEN urls ELSE '[]' END) LIMIT 1)),
               count(*)
        FROM screenshots WHERE account_id = ?1 GROUP BY 1, 2)SQL";
}

QStringList SqliteScreenshotTable::searchWords(const QString &, const ScreenshotRecord &) const
{
    return {};
}

const char *SqliteScreenshotTable::insertSql() const
{
    return R"SQL(
        INSERT INTO screenshots(sha256, mime_type, byte_size, width, height, source_device, taken_at,
                                uploaded_at, summary, source_app, ocr_text, topics, urls, embedding, title, account_id)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?20)
        ON CONFLICT(account_id, sha256) DO NOTHING RETURNING id)SQL";
}

const char *SqliteScreenshotTable::capturedHoursSql() const
{
    // Whole-hour zones are by far the most common: their hour is the text's
    // own first 13 characters, with no date arithmetic per row.
    return R"SQL(
        SELECT CASE WHEN ?4 = 0 THEN substr(coalesce(taken_at, uploaded_at), 1, 13)
                    ELSE strftime('%Y-%m-%dT%H', coalesce(taken_at, uploaded_at), ?4 || ' minutes') END AS hour,
               count(*)
        FROM screenshots
        WHERE account_id = ?1 AND coalesce(taken_at, uploaded_at) >= ?2 AND coalesce(taken_at, uploaded_at) < ?3
        GROUP BY hour)SQL";
}

const char *SqliteScreenshotTable::retitleSql() const
{
    // The triggers follow the title into the full-text index.
    return "UPDATE screenshots SET title = ?2 WHERE id = ?1";
}
