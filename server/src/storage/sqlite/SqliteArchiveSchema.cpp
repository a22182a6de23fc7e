/*
 * Builds the archive's SQLite tables in three versioned steps and fills in titles that older rows
 * lack. Version 1 creates the screenshot, analysis, visit and browser-profile tables, plus an FTS5
 * index, memory_fts, that insert, update and delete triggers keep in step with screenshots and
 * visits. Version 3 adds titles and rebuilds that index with a separate lead column. Version 5
 * copies the screenshot, visit and profile tables into new ones keyed by account. backfillTitles
 * first checks for the title column, then relies on the version 3 update trigger to carry each new
 * title into the index.
 */
#include "storage/sqlite/SqliteArchiveSchema.h"

#include "storage/ScreenshotTitle.h"
#include "storage/db/Database.h"

namespace SqliteArchiveSchema {
namespace {

// The archive and its search index, kept in step by triggers.
const char *const kArchiveVersion1 = R"SQL(
CREATE TABLE screenshots(
  id INTEGER PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  mime_type TEXT NOT NULL,
  byte_size INTEGER NOT NULL,
  width INTEGER,
  height INTEGER,
  source_device TEXT,
  taken_at TEXT,
  uploaded_at TEXT NOT NULL,
  summary TEXT,
  source_app TEXT,
  ocr_text TEXT,
  topics TEXT,
  urls TEXT,
  embedding BLOB
);
CREATE INDEX screenshots_uploaded_at ON screenshots(uploaded_at);

CREATE TABLE analyses(
  sha256 TEXT PRIMARY KEY,
  ocr_text TEXT,
  summary TEXT,
  topics TEXT,
  urls TEXT,
  app_name TEXT,
  embedding BLOB,
  width INTEGER,
  height INTEGER,
  created_at TEXT NOT NULL
);

CREATE TABLE visits(
  id INTEGER PRIMARY KEY,
  device_id TEXT NOT NULL,
  browser TEXT NOT NULL,
  profile_dir TEXT NOT NULL,
  url TEXT NOT NULL,
  title TEXT,
  visit_count INTEGER NOT NULL,
  last_visit_at TEXT NOT NULL,
  first_seen_at TEXT NOT NULL,
  embedding BLOB,
  UNIQUE(device_id, browser, profile_dir, url)
);
CREATE INDEX visits_last_visit_at ON visits(last_visit_at);

CREATE TABLE browser_profiles(
  device_id TEXT NOT NULL,
  browser TEXT NOT NULL,
  profile_dir TEXT NOT NULL,
  display_name TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  reported_at TEXT NOT NULL,
  PRIMARY KEY(device_id, browser, profile_dir)
);

CREATE VIRTUAL TABLE memory_fts USING fts5(
  kind UNINDEXED, ref_id UNINDEXED, title, body, topics, url,
  tokenize='unicode61 remove_diacritics 2'
);

-- Each row owns a fixed index rowid (visits 2*id, screenshots 2*id+1), so
-- keeping the index in step is a rowid lookup, not a scan of kind/ref_id.
-- topics and urls are stored as JSON arrays; the index wants plain words.
CREATE TRIGGER screenshots_fts_insert AFTER INSERT ON screenshots BEGIN
  INSERT INTO memory_fts(rowid, kind, ref_id, title, body, topics, url) VALUES (
    2 * new.id + 1, 'screenshot', new.id, coalesce(new.summary, ''), coalesce(new.ocr_text, ''),
    coalesce((SELECT group_concat(value, ' ') FROM json_each(CASE WHEN json_valid(new.topics) THEN new.topics ELSE '[]' END)), ''),
    coalesce((SELECT group_concat(value, ' ') FROM json_each(CASE WHEN json_valid(new.urls) THEN new.urls ELSE '[]' END)), ''));
END;
CREATE TRIGGER screenshots_fts_update AFTER UPDATE OF summary, ocr_text, topics, urls ON screenshots BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id + 1;
  INSERT INTO memory_fts(rowid, kind, ref_id, title, body, topics, url) VALUES (
    2 * new.id + 1, 'screenshot', new.id, coalesce(new.summary, ''), coalesce(new.ocr_text, ''),
    coalesce((SELECT group_concat(value, ' ') FROM json_each(CASE WHEN json_valid(new.topics) THEN new.topics ELSE '[]' END)), ''),
    coalesce((SELECT group_concat(value, ' ') FROM json_each(CASE WHEN json_valid(new.urls) THEN new.urls ELSE '[]' END)), ''));
END;
CREATE TRIGGER screenshots_fts_delete AFTER DELETE ON screenshots BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id + 1;
END;

CREATE TRIGGER visits_fts_insert AFTER INSERT ON visits BEGIN
  INSERT INTO memory_fts(rowid, kind, ref_id, title, body, topics, url)
  VALUES (2 * new.id, 'visit', new.id, coalesce(new.title, ''), '', '', new.url);
END;
-- Most upserts only move last_visit_at and visit_count: leave the index alone then.
CREATE TRIGGER visits_fts_update AFTER UPDATE OF title, url ON visits
WHEN old.title IS NOT new.title OR old.url IS NOT new.url BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id;
  INSERT INTO memory_fts(rowid, kind, ref_id, title, body, topics, url)
  VALUES (2 * new.id, 'visit', new.id, coalesce(new.title, ''), '', '', new.url);
END;
CREATE TRIGGER visits_fts_delete AFTER DELETE ON visits BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id;
END;
)SQL";

// Version 3: screenshots get a title (their heading) and are listed by when
// they were taken; the index weighs a title and a screenshot's first lines
// above the rest of its text, so it is rebuilt with those as columns of their
// own. The FTS rows keep their fixed rowids (visits 2*id, screenshots 2*id+1).
const char *const kArchiveVersion3 = R"SQL(
ALTER TABLE screenshots ADD COLUMN title TEXT;
ALTER TABLE analyses ADD COLUMN title TEXT;
CREATE INDEX screenshots_captured_at ON screenshots(coalesce(taken_at, uploaded_at), id);

DROP TRIGGER screenshots_fts_insert;
DROP TRIGGER screenshots_fts_update;
DROP TRIGGER screenshots_fts_delete;
DROP TRIGGER visits_fts_insert;
DROP TRIGGER visits_fts_update;
DROP TRIGGER visits_fts_delete;
DROP TABLE memory_fts;

CREATE VIRTUAL TABLE memory_fts USING fts5(
  kind UNINDEXED, ref_id UNINDEXED, title, lead, body, topics, url,
  tokenize='unicode61 remove_diacritics 2'
);

CREATE VIEW screenshot_fts_rows AS
SELECT 2 * id + 1 AS rowid, 'screenshot' AS kind, id AS ref_id, coalesce(title, '') AS title,
       coalesce(summary, '') || char(10) || substr(coalesce(ocr_text, ''), 1, 300) AS lead,
       coalesce(ocr_text, '') AS body,
       coalesce((SELECT group_concat(value, ' ') FROM json_each(CASE WHEN json_valid(topics) THEN topics ELSE '[]' END)), '') AS topics,
       coalesce((SELECT group_concat(value, ' ') FROM json_each(CASE WHEN json_valid(urls) THEN urls ELSE '[]' END)), '') AS url
FROM screenshots;

CREATE TRIGGER screenshots_fts_insert AFTER INSERT ON screenshots BEGIN
  INSERT INTO memory_fts(rowid, kind, ref_id, title, lead, body, topics, url)
  SELECT * FROM screenshot_fts_rows WHERE ref_id = new.id;
END;
CREATE TRIGGER screenshots_fts_update AFTER UPDATE OF title, summary, ocr_text, topics, urls ON screenshots BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id + 1;
  INSERT INTO memory_fts(rowid, kind, ref_id, title, lead, body, topics, url)
  SELECT * FROM screenshot_fts_rows WHERE ref_id = new.id;
END;
CREATE TRIGGER screenshots_fts_delete AFTER DELETE ON screenshots BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id + 1;
END;

CREATE TRIGGER visits_fts_insert AFTER INSERT ON visits BEGIN
  INSERT INTO memory_fts(rowid, kind, ref_id, title, lead, body, topics, url)
  VALUES (2 * new.id, 'visit', new.id, coalesce(new.title, ''), '', '', '', new.url);
END;
CREATE TRIGGER visits_fts_update AFTER UPDATE OF title, url ON visits
WHEN old.title IS NOT new.title OR old.url IS NOT new.url BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id;
  INSERT INTO memory_fts(rowid, kind, ref_id, title, lead, body, topics, url)
  VALUES (2 * new.id, 'visit', new.id, coalesce(new.title, ''), '', '', '', new.url);
END;
CREATE TRIGGER visits_fts_delete AFTER DELETE ON visits BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id;
END;

INSERT INTO memory_fts(rowid, kind, ref_id, title, lead, body, topics, url) SELECT * FROM screenshot_fts_rows;
INSERT INTO memory_fts(rowid, kind, ref_id, title, lead, body, topics, url)
SELECT 2 * id, 'visit', id, coalesce(title, ''), '', '', '', url FROM visits;
)SQL";

// Version 5: every memory belongs to an account, and is unique within it
// (two people may keep the same screenshot, or visit the same page). SQLite
// cannot change a table's keys, so the three tables are made anew with their
// rows, ids kept (the index's rows follow the ids), every row the owner's.
// Deleting an account deletes its rows; an upload for an account removed
// meanwhile finds no account and stores nothing.
const char *const kArchiveVersion5 = R"SQL(
DROP TRIGGER screenshots_fts_insert;
DROP TRIGGER screenshots_fts_update;
DROP TRIGGER screenshots_fts_delete;
DROP TRIGGER visits_fts_insert;
DROP TRIGGER visits_fts_update;
DROP TRIGGER visits_fts_delete;
DROP VIEW screenshot_fts_rows;

CREATE TABLE screenshots_v5(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  sha256 TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  byte_size INTEGER NOT NULL,
  width INTEGER,
  height INTEGER,
  source_device TEXT,
  taken_at TEXT,
  uploaded_at TEXT NOT NULL,
  summary TEXT,
  source_app TEXT,
  ocr_text TEXT,
  topics TEXT,
  urls TEXT,
  embedding BLOB,
  title TEXT,
  UNIQUE(account_id, sha256)
);
INSERT INTO screenshots_v5(id, account_id, sha256, mime_type, byte_size, width, height, source_device, taken_at,
                           uploaded_at, summary, source_app, ocr_text, topics, urls, embedding, title)
SELECT id, 1, sha256, mime_type, byte_size, width, height, source_device, taken_at, uploaded_at, summary, source_app,
       ocr_text, topics, urls, embedding, title FROM screenshots;
DROP TABLE screenshots;
ALTER TABLE screenshots_v5 RENAME TO screenshots;
CREATE INDEX screenshots_uploaded_at ON screenshots(account_id, uploaded_at);
CREATE INDEX screenshots_captured_at ON screenshots(account_id, coalesce(taken_at, uploaded_at), id);
CREATE INDEX screenshots_sha256 ON screenshots(sha256);

CREATE TABLE visits_v5(
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  browser TEXT NOT NULL,
  profile_dir TEXT NOT NULL,
  url TEXT NOT NULL,
  title TEXT,
  visit_count INTEGER NOT NULL,
  last_visit_at TEXT NOT NULL,
  first_seen_at TEXT NOT NULL,
  embedding BLOB,
  UNIQUE(account_id, device_id, browser, profile_dir, url)
);
INSERT INTO visits_v5(id, account_id, device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                      first_seen_at, embedding)
SELECT id, 1, device_id, browser, profile_dir, url, title, visit_count, last_visit_at, first_seen_at, embedding
FROM visits;
DROP TABLE visits;
ALTER TABLE visits_v5 RENAME TO visits;
CREATE INDEX visits_last_visit_at ON visits(account_id, last_visit_at);

CREATE TABLE browser_profiles_v5(
  account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  browser TEXT NOT NULL,
  profile_dir TEXT NOT NULL,
  display_name TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  reported_at TEXT NOT NULL,
  PRIMARY KEY(account_id, device_id, browser, profile_dir)
);
INSERT INTO browser_profiles_v5 SELECT 1, device_id, browser, profile_dir, display_name, enabled, reported_at
FROM browser_profiles;
DROP TABLE browser_profiles;
ALTER TABLE browser_profiles_v5 RENAME TO browser_profiles;

CREATE VIEW screenshot_fts_rows AS
SELECT 2 * id + 1 AS rowid, 'screenshot' AS kind, id AS ref_id, coalesce(title, '') AS title,
       coalesce(summary, '') || char(10) || substr(coalesce(ocr_text, ''), 1, 300) AS lead,
       coalesce(ocr_text, '') AS body,
       coalesce((SELECT group_concat(value, ' ') FROM json_each(CASE WHEN json_valid(topics) THEN topics ELSE '[]' END)), '') AS topics,
       coalesce((SELECT group_concat(value, ' ') FROM json_each(CASE WHEN json_valid(urls) THEN urls ELSE '[]' END)), '') AS url
FROM screenshots;

CREATE TRIGGER screenshots_fts_insert AFTER INSERT ON screenshots BEGIN
  INSERT INTO memory_fts(rowid, kind, ref_id, title, lead, body, topics, url)
  SELECT * FROM screenshot_fts_rows WHERE ref_id = new.id;
END;
CREATE TRIGGER screenshots_fts_update AFTER UPDATE OF title, summary, ocr_text, topics, urls ON screenshots BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id + 1;
  INSERT INTO memory_fts(rowid, kind, ref_id, title, lead, body, topics, url)
  SELECT * FROM screenshot_fts_rows WHERE ref_id = new.id;
END;
CREATE TRIGGER screenshots_fts_delete AFTER DELETE ON screenshots BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id + 1;
END;

CREATE TRIGGER visits_fts_insert AFTER INSERT ON visits BEGIN
  INSERT INTO memory_fts(rowid, kind, ref_id, title, lead, body, topics, url)
  VALUES (2 * new.id, 'visit', new.id, coalesce(new.title, ''), '', '', '', new.url);
END;
CREATE TRIGGER visits_fts_update AFTER UPDATE OF title, url ON visits
WHEN old.title IS NOT new.title OR old.url IS NOT new.url BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id;
  INSERT INTO memory_fts(rowid, kind, ref_id, title, lead, body, topics, url)
  VALUES (2 * new.id, 'visit', new.id, coalesce(new.title, ''), '', '', '', new.url);
END;
CREATE TRIGGER visits_fts_delete AFTER DELETE ON visits BEGIN
  DELETE FROM memory_fts WHERE rowid = 2 * old.id;
END;
)SQL";

} // namespace

// Returns the archive's steps indexed from version 0: entry 0 holds version 1, entry 2 holds
// version 3 and entry 4 holds version 5. The null entries at 1 and 3 carry no SQL for these
// tables, so each position still equals the version it starts from. The strings are static
// literals, so the pointers stay valid for as long as the caller holds them.
QList<const char *> steps()
{
    // Every step keeps the index's fixed rowids. Visit id 7 sits at rowid 14 and screenshot id 7
    // at rowid 15, so even and odd never collide and a trigger finds its index row by rowid alone.
    // Version 3 refills the new index from both tables after recreating the triggers; its lead
    // column is the summary, a newline and the first 300 characters of the OCR text. Version 5
    // copies each existing row, id included, under account 1, so the index rows still line up
    // without a rebuild. From then on a sha256 is unique only within one account.
    return {kArchiveVersion1, nullptr, kArchiveVersion3, nullptr, kArchiveVersion5};
}

// Gives every screenshot without a title one chosen by ScreenshotTitle::choose from its OCR text,
// all in one transaction. Returns true when the title column is absent, when no row is untitled,
// or when every update commits. On failure *error holds the database's message, and a failed
// update rolls back every title written before it.
bool backfillTitles(Database &db, QString *error)
{
    // Opened with an older set of schema steps (tests of the upgrade do):
    // there is no title to fill in yet.
    SqlStatement hasTitle(db, "SELECT 1 FROM pragma_table_info('screenshots') WHERE name = 'title'");
    if (!hasTitle.next())
        return true;
    // coalesce turns a missing OCR text into an empty string, so every untitled row, even one with
    // no text at all, is passed to choose.
    SqlStatement untitled(db, "SELECT id, coalesce(ocr_text, '') FROM screenshots WHERE title IS NULL");
    // All ids and titles are collected first, so the read has finished before the transaction and
    // the first update start.
    QList<QPair<qint64, QString>> rows;
    // Each pair is (screenshot id, chosen title); choose gets an empty heading because these rows
    // have none stored.
    while (untitled.next())
        rows.append({untitled.int64(0), ScreenshotTitle::choose(QString(), untitled.text(1))});
    // next() returning false ends both a complete read and a failed one; this check tells them
    // apart, so a read error is reported rather than taken as the end of the rows.
    if (!untitled.isValid() || untitled.failed()) {
        *error = db.errorMessage();
        return false;
    }
    // With nothing untitled, no transaction is opened at all.
    if (rows.isEmpty())
        return true;
    // Every update runs inside one transaction, so a failure part way through leaves all titles as
    // they were.
    if (!db.begin(error))
        return false;
    // Prepared once and reused for every row. screenshots_fts_update fires on each run because
    // title is among its watched columns, and it rewrites that screenshot's index row at rowid
    // 2*id+1.
    SqlStatement update(db, "UPDATE screenshots SET title = ?2 WHERE id = ?1");
    for (const auto &row : std::as_const(rows)) {
        // reset returns the statement to its start so it can run again for the next row.
        update.reset();
        // ?1 is the id in the WHERE clause and ?2 the new title; binding follows the placeholders'
        // numbers, not their order in the text.
        update.bind(1, row.first);
        update.bind(2, row.second);
        if (!update.exec()) {
            *error = db.errorMessage();
            // The message is copied first, then the transaction is rolled back so none of the
            // titles written so far remain.
            db.rollback();
            return false;
        }
    }
    // The commit's own result becomes the function's; a failed commit leaves its message in
    // *error.
    return db.commit(error);
}


} // namespace SqliteArchiveSchema
