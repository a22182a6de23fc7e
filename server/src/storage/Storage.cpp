#include "storage/Storage.h"

#include "analysis/Embedding.h"
#include "core/common/IsoDate.h"
#include "storage/Migrations.h"
#include "storage/ScreenshotTitle.h"
#include "storage/Thumbnails.h"
#include "storage/db/AccountScope.h"
#include "storage/db/DatabaseSetting.h"
#include "storage/db/PostgresDatabase.h"
#include "storage/db/SqliteDatabase.h"
#include "storage/search/PostgresSearch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <numeric>
#include <tuple>

namespace {

QString nowText()
{
    return IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc());
}

QString toJsonArrayText(const QStringList &values)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

QStringList fromJsonArrayText(const QString &text)
{
    QStringList values;
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const auto &value : array)
        values << value.toString();
    return values;
}

QByteArray blobOrNull(const QVector<float> &embedding)
{
    return embedding.isEmpty() ? QByteArray() : embeddingToBlob(embedding);
}

// Titles and URLs both carry words a person searches for.
QVector<float> visitEmbedding(const QString &title, const QString &url)
{
    return embedText(title + QLatin1Char(' ') + url);
}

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

// The same tables on PostgreSQL, as they are from version 3 on. Each row
// carries its words for the text search (PostgresSearch), split by the
// service as the SQLite index splits them, so both answer alike.
const char *const kArchivePostgresVersion3 = R"SQL(
CREATE TABLE screenshots(
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  mime_type TEXT NOT NULL,
  byte_size BIGINT NOT NULL,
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
  embedding BYTEA,
  title TEXT,
  search TSVECTOR NOT NULL
);
CREATE INDEX screenshots_uploaded_at ON screenshots(uploaded_at);
CREATE INDEX screenshots_captured_at ON screenshots((coalesce(taken_at, uploaded_at)), id);
CREATE INDEX screenshots_search ON screenshots USING GIN(search);

CREATE TABLE analyses(
  sha256 TEXT PRIMARY KEY,
  ocr_text TEXT,
  summary TEXT,
  topics TEXT,
  urls TEXT,
  app_name TEXT,
  embedding BYTEA,
  width INTEGER,
  height INTEGER,
  created_at TEXT NOT NULL,
  title TEXT
);

CREATE TABLE visits(
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  device_id TEXT NOT NULL,
  browser TEXT NOT NULL,
  profile_dir TEXT NOT NULL,
  url TEXT NOT NULL,
  title TEXT,
  visit_count BIGINT NOT NULL,
  last_visit_at TEXT NOT NULL,
  first_seen_at TEXT NOT NULL,
  embedding BYTEA,
  search TSVECTOR NOT NULL,
  UNIQUE(device_id, browser, profile_dir, url)
);
CREATE INDEX visits_last_visit_at ON visits(last_visit_at);
CREATE INDEX visits_search ON visits USING GIN(search);

CREATE TABLE browser_profiles(
  device_id TEXT NOT NULL,
  browser TEXT NOT NULL,
  profile_dir TEXT NOT NULL,
  display_name TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  reported_at TEXT NOT NULL,
  PRIMARY KEY(device_id, browser, profile_dir)
);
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

// The same on PostgreSQL, where keys can change in place; row-level
// security on the three tables backs the queries' own account filter up.
const char *const kArchivePostgresVersion5 = R"SQL(
ALTER TABLE screenshots ADD COLUMN account_id BIGINT REFERENCES accounts(id) ON DELETE CASCADE;
UPDATE screenshots SET account_id = (SELECT min(id) FROM accounts WHERE is_owner = 1);
ALTER TABLE screenshots ALTER COLUMN account_id SET NOT NULL;
ALTER TABLE screenshots DROP CONSTRAINT screenshots_sha256_key;
ALTER TABLE screenshots ADD CONSTRAINT screenshots_account_sha256 UNIQUE(account_id, sha256);
CREATE INDEX screenshots_sha256 ON screenshots(sha256);
DROP INDEX screenshots_uploaded_at;
CREATE INDEX screenshots_uploaded_at ON screenshots(account_id, uploaded_at);
DROP INDEX screenshots_captured_at;
CREATE INDEX screenshots_captured_at ON screenshots(account_id, (coalesce(taken_at, uploaded_at)), id);

ALTER TABLE visits ADD COLUMN account_id BIGINT REFERENCES accounts(id) ON DELETE CASCADE;
UPDATE visits SET account_id = (SELECT min(id) FROM accounts WHERE is_owner = 1);
ALTER TABLE visits ALTER COLUMN account_id SET NOT NULL;
ALTER TABLE visits DROP CONSTRAINT visits_device_id_browser_profile_dir_url_key;
ALTER TABLE visits ADD CONSTRAINT visits_account_key UNIQUE(account_id, device_id, browser, profile_dir, url);
DROP INDEX visits_last_visit_at;
CREATE INDEX visits_last_visit_at ON visits(account_id, last_visit_at);

ALTER TABLE browser_profiles ADD COLUMN account_id BIGINT REFERENCES accounts(id) ON DELETE CASCADE;
UPDATE browser_profiles SET account_id = (SELECT min(id) FROM accounts WHERE is_owner = 1);
ALTER TABLE browser_profiles ALTER COLUMN account_id SET NOT NULL;
ALTER TABLE browser_profiles DROP CONSTRAINT browser_profiles_pkey;
ALTER TABLE browser_profiles ADD PRIMARY KEY(account_id, device_id, browser, profile_dir);
)SQL";

// Screenshots stored before they had titles get one from their text: the
// heading is no longer known, so their first line of words.
bool backfillTitles(Database &db, QString *error)
{
    // PostgreSQL archives had titles from the start.
    if (db.isPostgres())
        return true;
    // Opened with an older set of schema steps (tests of the upgrade do):
    // there is no title to fill in yet.
    SqlStatement hasTitle(db, "SELECT 1 FROM pragma_table_info('screenshots') WHERE name = 'title'");
    if (!hasTitle.next())
        return true;
    SqlStatement untitled(db, "SELECT id, coalesce(ocr_text, '') FROM screenshots WHERE title IS NULL");
    QList<QPair<qint64, QString>> rows;
    while (untitled.next())
        rows.append({untitled.int64(0), ScreenshotTitle::choose(QString(), untitled.text(1))});
    if (!untitled.isValid() || untitled.failed()) {
        *error = db.errorMessage();
        return false;
    }
    if (rows.isEmpty())
        return true;
    if (!db.begin(error))
        return false;
    SqlStatement update(db, "UPDATE screenshots SET title = ?2 WHERE id = ?1");
    for (const auto &row : std::as_const(rows)) {
        update.reset();
        update.bind(1, row.first);
        update.bind(2, row.second);
        if (!update.exec()) {
            *error = db.errorMessage();
            db.rollback();
            return false;
        }
    }
    return db.commit(error);
}

} // namespace

SchemaSteps Storage::schema()
{
    static const QByteArray postgresVersion5 = QByteArray(kArchivePostgresVersion5)
        + AccountScope::policySql("screenshots") + AccountScope::policySql("visits")
        + AccountScope::policySql("browser_profiles");
    return {{kArchiveVersion1, nullptr, kArchiveVersion3, nullptr, kArchiveVersion5},
            {nullptr, nullptr, kArchivePostgresVersion3, nullptr, postgresVersion5.constData()}};
}

std::unique_ptr<Storage> Storage::open(const StorageLocation &location, const QList<SchemaSteps> &schema,
                                       QString *error, OpenFailure *failure)
{
    OpenFailure ignored;
    OpenFailure &why = failure ? *failure : ignored;
    why = OpenFailure::Other;
    // The database server is asked first, and its tables are made before
    // any folder: a start it turns away leaves nothing behind.
    std::unique_ptr<Database> db;
    if (DatabaseSetting::isPostgres(location.database)) {
        const QString description = DatabaseSetting::redacted(location.database);
        QString connectError;
        PostgresDatabase::Failure refusal = PostgresDatabase::Failure::Unreachable;
        auto server = PostgresDatabase::connect(location.database, &connectError, &refusal);
        if (!server) {
            const bool refused = refusal == PostgresDatabase::Failure::Refused;
            why = refused ? OpenFailure::Refused : OpenFailure::Unreachable;
            *error = QStringLiteral("%1 the database %2: %3")
                         .arg(refused ? QStringLiteral("refused by") : QStringLiteral("cannot reach"), description,
                              connectError);
            return nullptr;
        }
        QString sqlError;
        if (!Migrations::migrate(*server, schema, &sqlError)) {
            // PostgreSQL 15 lets only a database's owner create tables in
            // its public schema; the upgrade's transaction left nothing.
            if (server->lastSqlState() == QLatin1String("42501")) {
                why = OpenFailure::Refused;
                *error = QStringLiteral("the database %1 lets this role connect but not create the archive's tables "
                                        "(%2); make the role the database's owner, or grant it CREATE on the schema")
                             .arg(description, sqlError);
            } else {
                *error = QStringLiteral("cannot prepare %1: %2").arg(description, sqlError);
            }
            return nullptr;
        }
        db = std::move(server);
    }
    const QString &dataDir = location.dataDir;
    // The archive holds browsing history and screenshots: a folder created
    // here is readable by its owner only. An existing folder is left as the
    // owner set it up.
    if (!QFileInfo::exists(dataDir)) {
        if (!QDir().mkpath(dataDir)
            || !QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            *error = QStringLiteral("cannot create the data directory %1").arg(dataDir);
            return nullptr;
        }
    }
    const QString images
        = location.imagesDir.isEmpty() ? QDir(dataDir).filePath(QStringLiteral("images")) : location.imagesDir;
    // Screenshots are private wherever their folder lives: the images
    // folder and the folders in it are the service's own, and restricting
    // them hides images stored before too. (A folder shared with processes
    // of other users may belong to one of them; then its owner sets it up.)
    const ImageFiles::Access access{location.imagesGroupAccess};
    QString folderError;
    if (!ImageFiles::makeFolder(images, access, &folderError)) {
        *error = QStringLiteral("cannot create the images folder %1: %2").arg(images, folderError);
        return nullptr;
    }
    QFile::setPermissions(images, access.folders());
    ImageFiles::restrictFolders(images, access);
    ImageFiles::restrictFolders(QDir(dataDir).filePath(QStringLiteral("thumbnails")), {});
    if (!db) {
        const QString path = QDir(dataDir).filePath(QStringLiteral("archive.db"));
        QString openError;
        auto file = SqliteDatabase::open(path, SqliteDatabase::Mode::ReadWrite, &openError);
        if (!file) {
            *error = QStringLiteral("cannot open %1: %2").arg(path, openError);
            return nullptr;
        }
        QString sqlError;
        if (!file->exec("PRAGMA journal_mode = WAL", &sqlError) || !file->exec("PRAGMA foreign_keys = ON", &sqlError)
            || !file->exec("PRAGMA synchronous = NORMAL", &sqlError)
            || !Migrations::migrate(*file, schema, &sqlError)) {
            *error = QStringLiteral("cannot prepare %1: %2").arg(path, sqlError);
            return nullptr;
        }
        db = std::move(file);
    }
    QString sqlError;
    if (!backfillTitles(*db, &sqlError)) {
        *error = QStringLiteral("cannot prepare %1: %2")
                     .arg(db->isPostgres() ? DatabaseSetting::redacted(location.database)
                                           : QDir(dataDir).filePath(QStringLiteral("archive.db")),
                          sqlError);
        return nullptr;
    }
    why = OpenFailure::None;
    StorageLocation kept = location;
    kept.imagesDir = images;
    return std::unique_ptr<Storage>(new Storage(std::move(kept), std::move(db)));
}

// Enough for the dashboard's requests in flight at once; more idle
// connections would only hold server processes for nothing.
constexpr int kIdleReaders = 4;

Storage::Storage(StorageLocation location, std::unique_ptr<Database> db)
    : m_location(std::move(location))
    , m_db(std::move(db))
{
    m_readers = ReaderPool::create(
        [this](QString *error) -> std::unique_ptr<Database> {
            if (isPostgres())
                return PostgresDatabase::connect(m_location.database, error);
            return SqliteDatabase::open(databasePath(), SqliteDatabase::Mode::ReadOnly, error);
        },
        kIdleReaders);
}

Storage::~Storage() = default;

QString Storage::lastError() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

void Storage::noteError()
{
    m_lastError = m_db->errorMessage();
}

bool Storage::isReachable()
{
    QMutexLocker lock(&m_mutex);
    return m_db->isReachable();
}

quint64 Storage::connectionLosses() const
{
    QMutexLocker lock(&m_mutex);
    return m_db->connectionLosses();
}

QString Storage::databasePath() const
{
    return isPostgres() ? QString() : QDir(m_location.dataDir).filePath(QStringLiteral("archive.db"));
}

QString Storage::databaseDescription() const
{
    return isPostgres() ? DatabaseSetting::redacted(m_location.database) : databasePath();
}

std::unique_ptr<Database> Storage::openReader(QString *error) const
{
    return m_readers->take(error);
}

QString Storage::imagesDir() const
{
    return m_location.imagesDir;
}

QString Storage::thumbnailsDir() const
{
    // Derived and cheap to make again: each process keeps its own.
    return QDir(m_location.dataDir).filePath(QStringLiteral("thumbnails"));
}

QString Storage::imagePath(const QString &sha256, const QString &extension) const
{
    return QDir(imagesDir()).filePath(sha256.left(2) + QLatin1Char('/') + sha256 + QLatin1Char('.') + extension);
}

std::optional<ScreenshotInsert> Storage::insertScreenshot(qint64 account, const ScreenshotRecord &record,
                                                          bool *accountGone)
{
    // The words and the title are made before the connection is taken.
    const QString title = ScreenshotTitle::choose(record.title, record.ocrText);
    const PostgresSearch::ScreenshotWords words = isPostgres()
        ? PostgresSearch::screenshotWords(title, record.summary, record.ocrText, record.topics, record.urls)
        : PostgresSearch::ScreenshotWords{};
    const QString uploadedAt = nowText();
    QMutexLocker lock(&m_mutex);
    AccountScope::apply(*m_db, account);
    // An account removed while its upload was on the way stores nothing; the
    // foreign key refuses what slips in between this look and the insert.
    SqlStatement exists(*m_db, "SELECT 1 FROM accounts WHERE id = ?1");
    exists.bind(1, account);
    if (!exists.next()) {
        if (exists.failed() || !exists.isValid()) {
            noteError();
        } else {
            m_lastError = QStringLiteral("the account was removed");
            if (accountGone)
                *accountGone = true;
        }
        return std::nullopt;
    }
    while (exists.next()) { }
    // PostgreSQL rows carry their words for the search; SQLite's triggers
    // fill its index instead.
    SqlStatement insert(*m_db,
                        m_db->isPostgres() ? R"SQL(
        INSERT INTO screenshots(sha256, mime_type, byte_size, width, height, source_device, taken_at,
                                uploaded_at, summary, source_app, ocr_text, topics, urls, embedding, title, search,
                                account_id)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15,
                setweight(to_tsvector('simple', ?16), 'A') || setweight(to_tsvector('simple', ?17), 'B')
                || setweight(to_tsvector('simple', ?18), 'C') || setweight(to_tsvector('simple', ?19), 'D'), ?20)
        ON CONFLICT(account_id, sha256) DO NOTHING RETURNING id)SQL"
                                           : R"SQL(
        INSERT INTO screenshots(sha256, mime_type, byte_size, width, height, source_device, taken_at,
                                uploaded_at, summary, source_app, ocr_text, topics, urls, embedding, title, account_id)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?20)
        ON CONFLICT(account_id, sha256) DO NOTHING RETURNING id)SQL");
    insert.bind(1, record.sha256);
    insert.bind(2, record.mimeType);
    insert.bind(3, record.byteSize);
    if (record.width > 0 && record.height > 0) {
        insert.bind(4, qint64(record.width));
        insert.bind(5, qint64(record.height));
    } else {
        insert.bindNull(4);
        insert.bindNull(5);
    }
    insert.bindOptional(6, record.sourceDevice);
    insert.bindOptional(7, record.takenAt);
    insert.bind(8, uploadedAt);
    insert.bindOptional(9, record.summary);
    insert.bindOptional(10, record.sourceApp);
    insert.bindOptional(11, record.ocrText);
    insert.bind(12, toJsonArrayText(record.topics));
    insert.bind(13, toJsonArrayText(record.urls));
    insert.bindBlob(14, blobOrNull(record.embedding));
    insert.bind(15, title);
    if (m_db->isPostgres()) {
        insert.bind(16, words.title);
        insert.bind(17, words.lead);
        insert.bind(18, words.topicsAndUrls);
        insert.bind(19, words.body);
    }
    insert.bind(20, account);
    // A second upload of the same image, here or through another process at
    // the same moment, inserts nothing and returns no row.
    if (insert.next()) {
        const qint64 id = insert.int64(0);
        while (insert.next()) { }
        return ScreenshotInsert{id, true};
    }
    if (insert.failed() || !insert.isValid()) {
        noteError();
        return std::nullopt;
    }

    SqlStatement existing(*m_db, "SELECT id FROM screenshots WHERE account_id = ?1 AND sha256 = ?2");
    existing.bind(1, account);
    existing.bind(2, record.sha256);
    if (!existing.next())
        return std::nullopt;
    return ScreenshotInsert{existing.int64(0), false};
}

std::optional<qint64> Storage::screenshotIdForHash(qint64 account, const QString &sha256)
{
    QMutexLocker lock(&m_mutex);
    AccountScope::apply(*m_db, account);
    SqlStatement query(*m_db, "SELECT id FROM screenshots WHERE account_id = ?1 AND sha256 = ?2");
    query.bind(1, account);
    query.bind(2, sha256);
    if (!query.next())
        return std::nullopt;
    return query.int64(0);
}

QString Storage::storedImagePath(const QString &sha256, const QString &mimeType) const
{
    const QString extension = mimeType == QLatin1String("image/jpeg") ? QStringLiteral("jpg")
                                                                       : mimeType.section(QLatin1Char('/'), 1);
    return imagePath(sha256, extension);
}

std::optional<StoredImage> Storage::screenshotImage(qint64 account, qint64 id)
{
    QString sha;
    QString mime;
    {
        QMutexLocker lock(&m_mutex);
        AccountScope::apply(*m_db, account);
        SqlStatement query(*m_db, "SELECT sha256, mime_type FROM screenshots WHERE account_id = ?1 AND id = ?2");
        query.bind(1, account);
        query.bind(2, id);
        if (!query.next())
            return std::nullopt;
        sha = query.text(0);
        mime = query.text(1);
    }
    return StoredImage{storedImagePath(sha, mime), mime, sha};
}

void Storage::forgetUnheldImages(const QList<QPair<QString, QString>> &images)
{
    for (const auto &[sha, mime] : images) {
        const bool held = withConnection([&](Database &db) {
            SqlStatement query(db, "SELECT 1 FROM screenshots WHERE sha256 = ?1 LIMIT 1");
            query.bind(1, sha);
            const bool found = query.next();
            // A failed look-up keeps the file: a file too many is harmless.
            const bool keep = found || query.failed() || !query.isValid();
            while (query.next()) { }
            if (!keep) {
                SqlStatement forget(db, "DELETE FROM analyses WHERE sha256 = ?1");
                forget.bind(1, sha);
                forget.exec();
            }
            return keep;
        });
        if (held)
            continue;
        QFile::remove(storedImagePath(sha, mime));
        QFile::remove(Thumbnails::pathFor(thumbnailsDir(), sha));
    }
}

bool Storage::saveAnalysis(const QString &sha256, const ImageAnalysis &analysis)
{
    QMutexLocker lock(&m_mutex);
    SqlStatement upsert(*m_db, R"SQL(
        INSERT INTO analyses(sha256, ocr_text, summary, topics, urls, app_name, embedding, width, height, created_at,
                             title)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)
        ON CONFLICT(sha256) DO UPDATE SET ocr_text = excluded.ocr_text, summary = excluded.summary,
            title = excluded.title,
            topics = excluded.topics, urls = excluded.urls, app_name = excluded.app_name,
            embedding = excluded.embedding, width = excluded.width, height = excluded.height,
            created_at = excluded.created_at)SQL");
    upsert.bind(1, sha256);
    upsert.bind(2, analysis.ocrText);
    upsert.bind(3, analysis.summary);
    upsert.bind(4, toJsonArrayText(analysis.topics));
    upsert.bind(5, toJsonArrayText(analysis.urls));
    if (analysis.appName)
        upsert.bind(6, *analysis.appName);
    else
        upsert.bindNull(6);
    upsert.bindBlob(7, blobOrNull(analysis.embedding));
    upsert.bind(8, qint64(analysis.width));
    upsert.bind(9, qint64(analysis.height));
    upsert.bind(10, nowText());
    upsert.bind(11, analysis.title);
    return upsert.exec();
}

std::optional<ImageAnalysis> Storage::analysis(const QString &sha256)
{
    QMutexLocker lock(&m_mutex);
    SqlStatement query(*m_db, R"SQL(
        SELECT ocr_text, summary, topics, urls, app_name, embedding, width, height, title
        FROM analyses WHERE sha256 = ?1)SQL");
    query.bind(1, sha256);
    if (!query.next())
        return std::nullopt;
    ImageAnalysis record;
    record.ocrText = query.text(0);
    record.summary = query.text(1);
    record.topics = fromJsonArrayText(query.text(2));
    record.urls = fromJsonArrayText(query.text(3));
    if (!query.isNull(4))
        record.appName = query.text(4);
    record.embedding = embeddingFromBlob(query.blob(5));
    record.width = int(query.int64(6));
    record.height = int(query.int64(7));
    record.title = query.text(8);
    return record;
}

std::optional<VisitUpsertCounts> Storage::upsertVisits(qint64 account, const QString &deviceId,
                                                       const QList<VisitRecord> &visits)
{
    // What the rows need from the embedding and word code is made first,
    // outside the lock and the write transaction, which then only write.
    const bool postgres = isPostgres();
    struct Prepared
    {
        QByteArray embedding;
        QString titleWords;
        QString urlWords;
    };
    QList<Prepared> prepared;
    prepared.reserve(visits.size());
    for (const VisitRecord &visit : visits) {
        prepared.append({embeddingToBlob(visitEmbedding(visit.title, visit.url)),
                         postgres ? PostgresSearch::words(visit.title) : QString(),
                         postgres ? PostgresSearch::words(visit.url) : QString()});
    }
    QMutexLocker lock(&m_mutex);
    AccountScope::apply(*m_db, account);
    if (!m_db->begin()) {
        noteError();
        return std::nullopt;
    }

    SqlStatement find(*m_db, R"SQL(
        SELECT id, title, visit_count, last_visit_at FROM visits
        WHERE account_id = ?5 AND device_id = ?1 AND browser = ?2 AND profile_dir = ?3 AND url = ?4)SQL");
    SqlStatement insert(*m_db,
                        postgres ? R"SQL(
        INSERT INTO visits(device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                           first_seen_at, embedding, search, account_id)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9,
                setweight(to_tsvector('simple', ?10), 'A') || setweight(to_tsvector('simple', ?11), 'C'), ?12)
        ON CONFLICT DO NOTHING)SQL"
                                 : R"SQL(
        INSERT INTO visits(device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                           first_seen_at, embedding, account_id)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?12)
        ON CONFLICT DO NOTHING)SQL");
    SqlStatement update(*m_db,
                        postgres ? R"SQL(
        UPDATE visits SET title = ?2, visit_count = ?3, last_visit_at = ?4, embedding = coalesce(?5, embedding),
            search = CASE WHEN ?5 IS NULL THEN search
                     ELSE setweight(to_tsvector('simple', ?6), 'A') || setweight(to_tsvector('simple', ?7), 'C') END
        WHERE id = ?1 AND account_id = ?8 AND last_visit_at <= ?4)SQL"
                                 : R"SQL(
        UPDATE visits SET title = ?2, visit_count = ?3, last_visit_at = ?4, embedding = coalesce(?5, embedding)
        WHERE id = ?1 AND account_id = ?8 AND last_visit_at <= ?4)SQL");

    const QString now = nowText();
    VisitUpsertCounts counts;
    bool ok = find.isValid() && insert.isValid() && update.isValid();
    const auto findStored = [&](const VisitRecord &visit) {
        find.reset();
        find.bind(1, deviceId);
        find.bind(2, visit.browser);
        find.bind(3, visit.profileDir);
        find.bind(4, visit.url);
        find.bind(5, account);
        return find.next();
    };
    // Another process on the same database may store the same visits at the
    // same moment. Each row is locked by whoever writes it first, so both
    // take them in one order, and neither waits for a row the other holds
    // while holding one it wants (a deadlock). The order of repeats of one
    // URL within the batch is kept.
    QList<qsizetype> order(visits.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&visits](qsizetype a, qsizetype b) {
        const VisitRecord &x = visits[a];
        const VisitRecord &y = visits[b];
        return std::tie(x.browser, x.profileDir, x.url) < std::tie(y.browser, y.profileDir, y.url);
    });
    for (const qsizetype index : order) {
        const VisitRecord &visit = visits[index];
        if (!ok)
            break;
        if (!findStored(visit)) {
            if (find.failed()) {
                ok = false;
                break;
            }
            insert.reset();
            insert.bind(1, deviceId);
            insert.bind(2, visit.browser);
            insert.bind(3, visit.profileDir);
            insert.bind(4, visit.url);
            insert.bindOptional(5, visit.title);
            insert.bind(6, visit.visitCount);
            insert.bind(7, visit.lastVisitAt);
            insert.bind(8, now);
            insert.bindBlob(9, prepared[index].embedding);
            if (postgres) {
                insert.bind(10, prepared[index].titleWords);
                insert.bind(11, prepared[index].urlWords);
            }
            insert.bind(12, account);
            ok = insert.exec();
            if (!ok || insert.changes() > 0) {
                ++counts.inserted;
                continue;
            }
            // Stored by another process since the look-up (it waited for that
            // one to commit): this record is then an update of that row.
            if (!findStored(visit)) {
                ok = false;
                break;
            }
        }
        const qint64 id = find.int64(0);
        const QString storedTitle = find.isNull(1) ? QString() : find.text(1);
        const qint64 storedCount = find.int64(2);
        const QString storedLast = find.text(3);
        // Dates are stored in one fixed-width form, so text order is time order.
        // An older record of a URL (a stale copy of the browser's database) must
        // not roll the archive back.
        if (visit.lastVisitAt < storedLast) {
            ++counts.skipped;
            continue;
        }
        const bool titleChanged = storedTitle.isNull() != visit.title.isNull() || storedTitle != visit.title;
        if (visit.lastVisitAt == storedLast && storedCount == visit.visitCount && !titleChanged) {
            ++counts.skipped;
            continue;
        }
        update.reset();
        update.bind(1, id);
        update.bindOptional(2, visit.title);
        update.bind(3, visit.visitCount);
        update.bind(4, visit.lastVisitAt);
        // The embedding depends on title and URL only: most updates just move
        // the visit time, and keep the stored vector.
        if (titleChanged)
            update.bindBlob(5, prepared[index].embedding);
        else
            update.bindNull(5);
        if (postgres) {
            update.bind(6, prepared[index].titleWords);
            update.bind(7, prepared[index].urlWords);
        }
        update.bind(8, account);
        ok = update.exec();
        // A newer visit stored by another process meanwhile is kept.
        if (ok && update.changes() == 0)
            ++counts.skipped;
        else
            ++counts.updated;
    }

    if (!ok || !m_db->commit()) {
        noteError();
        m_db->rollback();
        return std::nullopt;
    }
    return counts;
}

bool Storage::replaceBrowserProfiles(qint64 account, const QList<BrowserProfileRecord> &profiles)
{
    QMutexLocker lock(&m_mutex);
    AccountScope::apply(*m_db, account);
    if (!m_db->begin()) {
        noteError();
        return false;
    }
    SqlStatement clear(*m_db, "DELETE FROM browser_profiles WHERE account_id = ?2 AND device_id = ?1");
    SqlStatement insert(*m_db, R"SQL(
        INSERT INTO browser_profiles(device_id, browser, profile_dir, display_name, enabled, reported_at, account_id)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)
        ON CONFLICT(account_id, device_id, browser, profile_dir) DO UPDATE SET
            display_name = excluded.display_name, enabled = excluded.enabled,
            reported_at = excluded.reported_at)SQL");
    bool ok = clear.isValid() && insert.isValid();
    QStringList cleared;
    const QString now = nowText();
    for (const BrowserProfileRecord &profile : profiles) {
        if (!ok)
            break;
        if (!cleared.contains(profile.deviceId)) {
            clear.reset();
            clear.bind(1, profile.deviceId);
            clear.bind(2, account);
            ok = clear.exec();
            cleared << profile.deviceId;
        }
        insert.reset();
        insert.bind(1, profile.deviceId);
        insert.bind(2, profile.browser);
        insert.bind(3, profile.profileDir);
        insert.bind(4, profile.displayName);
        insert.bind(5, qint64(profile.enabled ? 1 : 0));
        insert.bind(6, now);
        insert.bind(7, account);
        ok = ok && insert.exec();
    }
    if (!ok || !m_db->commit()) {
        noteError();
        m_db->rollback();
        return false;
    }
    return true;
}
