#include "storage/Migrations.h"

#include "core/common/SqliteStatement.h"

#include <sqlite3.h>

namespace {

// Version 1: the archive, the search index kept in step by triggers, and the
// sign-in tables. Later versions append a step; released steps never change.
const char *const kVersion1 = R"SQL(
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

CREATE TABLE tokens(
  id INTEGER PRIMARY KEY,
  token_hash TEXT NOT NULL UNIQUE,
  label TEXT,
  created_at TEXT NOT NULL,
  last_used_at TEXT,
  revoked_at TEXT
);

CREATE TABLE sessions(
  id INTEGER PRIMARY KEY,
  session_hash TEXT NOT NULL UNIQUE,
  label TEXT,
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL
);

CREATE TABLE magic_links(
  id INTEGER PRIMARY KEY,
  code_hash TEXT NOT NULL UNIQUE,
  next_path TEXT,
  label TEXT,
  created_at TEXT NOT NULL,
  expires_at TEXT NOT NULL,
  used_at TEXT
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

const char *const kSteps[] = {kVersion1};

int userVersion(sqlite3 *db)
{
    SqliteStatement query(db, "PRAGMA user_version");
    return query.next() ? int(query.int64(0)) : -1;
}

} // namespace

namespace Migrations {

int latestVersion()
{
    return int(std::size(kSteps));
}

bool migrate(sqlite3 *db, QString *error)
{
    int version = userVersion(db);
    if (version < 0) {
        *error = QStringLiteral("cannot read the schema version");
        return false;
    }
    if (version > latestVersion()) {
        *error = QStringLiteral("the archive was written by a newer halvest-server (schema %1, this build knows %2)")
                     .arg(version)
                     .arg(latestVersion());
        return false;
    }
    while (version < latestVersion()) {
        if (!sqliteExec(db, "BEGIN IMMEDIATE", error))
            return false;
        const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(version + 1);
        if (!sqliteExec(db, kSteps[version], error) || !sqliteExec(db, setVersion.constData(), error)) {
            sqliteExec(db, "ROLLBACK");
            return false;
        }
        if (!sqliteExec(db, "COMMIT", error)) {
            sqliteExec(db, "ROLLBACK");
            return false;
        }
        ++version;
    }
    return true;
}

} // namespace Migrations
