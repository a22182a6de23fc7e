#include "storage/Storage.h"

#include "analysis/Embedding.h"
#include "core/common/IsoDate.h"
#include "core/common/SqliteStatement.h"
#include "storage/Migrations.h"
#include "storage/ScreenshotTitle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <sqlite3.h>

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

// Screenshots stored before they had titles get one from their text: the
// heading is no longer known, so their first line of words.
bool backfillTitles(sqlite3 *db, QString *error)
{
    // Opened with an older set of schema steps (tests of the upgrade do):
    // there is no title to fill in yet.
    SqliteStatement hasTitle(db, "SELECT 1 FROM pragma_table_info('screenshots') WHERE name = 'title'");
    if (!hasTitle.next())
        return true;
    SqliteStatement untitled(db, "SELECT id, coalesce(ocr_text, '') FROM screenshots WHERE title IS NULL");
    QList<QPair<qint64, QString>> rows;
    while (untitled.next())
        rows.append({untitled.int64(0), ScreenshotTitle::choose(QString(), untitled.text(1))});
    if (!untitled.isValid() || untitled.failed()) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    if (rows.isEmpty())
        return true;
    if (!sqliteExec(db, "BEGIN IMMEDIATE", error))
        return false;
    SqliteStatement update(db, "UPDATE screenshots SET title = ?2 WHERE id = ?1");
    for (const auto &row : std::as_const(rows)) {
        update.reset();
        update.bind(1, row.first);
        update.bind(2, row.second);
        if (!update.exec()) {
            *error = QString::fromUtf8(sqlite3_errmsg(db));
            sqliteExec(db, "ROLLBACK");
            return false;
        }
    }
    return sqliteExec(db, "COMMIT", error);
}

} // namespace

SchemaSteps Storage::schema()
{
    return {kArchiveVersion1, nullptr, kArchiveVersion3};
}

std::unique_ptr<Storage> Storage::open(const QString &dataDir, const QList<SchemaSteps> &schema, QString *error)
{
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
    if (!QDir().mkpath(QDir(dataDir).filePath(QStringLiteral("images")))) {
        *error = QStringLiteral("cannot create the data directory %1").arg(dataDir);
        return nullptr;
    }
    const QByteArray path = QDir(dataDir).filePath(QStringLiteral("archive.db")).toUtf8();
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr)
        != SQLITE_OK) {
        *error
            = QStringLiteral("cannot open %1: %2").arg(QString::fromUtf8(path), QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    QString sqlError;
    if (!sqliteExec(db, "PRAGMA journal_mode = WAL", &sqlError)
        || !sqliteExec(db, "PRAGMA foreign_keys = ON", &sqlError)
        || !sqliteExec(db, "PRAGMA synchronous = NORMAL", &sqlError) || !Migrations::migrate(db, schema, &sqlError)
        || !backfillTitles(db, &sqlError)) {
        *error = QStringLiteral("cannot prepare %1: %2").arg(QString::fromUtf8(path), sqlError);
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<Storage>(new Storage(dataDir, db));
}

Storage::Storage(QString dataDir, sqlite3 *db)
    : m_dataDir(std::move(dataDir))
    , m_db(db)
{ }

Storage::~Storage()
{
    sqlite3_close(m_db);
}

QString Storage::lastError() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

void Storage::noteError()
{
    m_lastError = QString::fromUtf8(sqlite3_errmsg(m_db));
}

QString Storage::databasePath() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("archive.db"));
}

QString Storage::imagesDir() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("images"));
}

QString Storage::thumbnailsDir() const
{
    return QDir(m_dataDir).filePath(QStringLiteral("thumbnails"));
}

QString Storage::imagePath(const QString &sha256, const QString &extension) const
{
    return QDir(imagesDir()).filePath(sha256.left(2) + QLatin1Char('/') + sha256 + QLatin1Char('.') + extension);
}

std::optional<ScreenshotInsert> Storage::insertScreenshot(const ScreenshotRecord &record)
{
    QMutexLocker lock(&m_mutex);
    SqliteStatement insert(m_db, R"SQL(
        INSERT INTO screenshots(sha256, mime_type, byte_size, width, height, source_device, taken_at,
                                uploaded_at, summary, source_app, ocr_text, topics, urls, embedding, title)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)
        ON CONFLICT(sha256) DO NOTHING)SQL");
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
    insert.bind(8, nowText());
    insert.bindOptional(9, record.summary);
    insert.bindOptional(10, record.sourceApp);
    insert.bindOptional(11, record.ocrText);
    insert.bind(12, toJsonArrayText(record.topics));
    insert.bind(13, toJsonArrayText(record.urls));
    insert.bindBlob(14, blobOrNull(record.embedding));
    insert.bind(15, ScreenshotTitle::choose(record.title, record.ocrText));
    if (!insert.exec()) {
        noteError();
        return std::nullopt;
    }
    if (sqlite3_changes(m_db) == 1)
        return ScreenshotInsert{sqlite3_last_insert_rowid(m_db), true};

    SqliteStatement existing(m_db, "SELECT id FROM screenshots WHERE sha256 = ?1");
    existing.bind(1, record.sha256);
    if (!existing.next())
        return std::nullopt;
    return ScreenshotInsert{existing.int64(0), false};
}

std::optional<qint64> Storage::screenshotIdForHash(const QString &sha256)
{
    QMutexLocker lock(&m_mutex);
    SqliteStatement query(m_db, "SELECT id FROM screenshots WHERE sha256 = ?1");
    query.bind(1, sha256);
    if (!query.next())
        return std::nullopt;
    return query.int64(0);
}

std::optional<StoredImage> Storage::screenshotImage(qint64 id)
{
    QString sha;
    QString mime;
    {
        QMutexLocker lock(&m_mutex);
        SqliteStatement query(m_db, "SELECT sha256, mime_type FROM screenshots WHERE id = ?1");
        query.bind(1, id);
        if (!query.next())
            return std::nullopt;
        sha = query.text(0);
        mime = query.text(1);
    }
    const QString extension
        = mime == QLatin1String("image/jpeg") ? QStringLiteral("jpg") : mime.section(QLatin1Char('/'), 1);
    return StoredImage{imagePath(sha, extension), mime, sha};
}

bool Storage::saveAnalysis(const QString &sha256, const ImageAnalysis &analysis)
{
    QMutexLocker lock(&m_mutex);
    SqliteStatement upsert(m_db, R"SQL(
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
    SqliteStatement query(m_db, R"SQL(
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

std::optional<VisitUpsertCounts> Storage::upsertVisits(const QString &deviceId, const QList<VisitRecord> &visits)
{
    QMutexLocker lock(&m_mutex);
    if (!sqliteExec(m_db, "BEGIN IMMEDIATE")) {
        noteError();
        return std::nullopt;
    }

    SqliteStatement find(m_db, R"SQL(
        SELECT id, title, visit_count, last_visit_at FROM visits
        WHERE device_id = ?1 AND browser = ?2 AND profile_dir = ?3 AND url = ?4)SQL");
    SqliteStatement insert(m_db, R"SQL(
        INSERT INTO visits(device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                           first_seen_at, embedding)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9))SQL");
    SqliteStatement update(m_db, R"SQL(
        UPDATE visits SET title = ?2, visit_count = ?3, last_visit_at = ?4, embedding = coalesce(?5, embedding) WHERE id = ?1)SQL");

    const QString now = nowText();
    VisitUpsertCounts counts;
    bool ok = find.isValid() && insert.isValid() && update.isValid();
    for (const VisitRecord &visit : visits) {
        if (!ok)
            break;
        find.reset();
        find.bind(1, deviceId);
        find.bind(2, visit.browser);
        find.bind(3, visit.profileDir);
        find.bind(4, visit.url);
        if (!find.next()) {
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
            insert.bindBlob(9, embeddingToBlob(visitEmbedding(visit.title, visit.url)));
            ok = insert.exec();
            ++counts.inserted;
            continue;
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
            update.bindBlob(5, embeddingToBlob(visitEmbedding(visit.title, visit.url)));
        else
            update.bindNull(5);
        ok = update.exec();
        ++counts.updated;
    }

    if (!ok || !sqliteExec(m_db, "COMMIT")) {
        noteError();
        sqliteExec(m_db, "ROLLBACK");
        return std::nullopt;
    }
    return counts;
}

bool Storage::replaceBrowserProfiles(const QList<BrowserProfileRecord> &profiles)
{
    QMutexLocker lock(&m_mutex);
    if (!sqliteExec(m_db, "BEGIN IMMEDIATE")) {
        noteError();
        return false;
    }
    SqliteStatement clear(m_db, "DELETE FROM browser_profiles WHERE device_id = ?1");
    SqliteStatement insert(m_db, R"SQL(
        INSERT INTO browser_profiles(device_id, browser, profile_dir, display_name, enabled, reported_at)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6)
        ON CONFLICT(device_id, browser, profile_dir) DO UPDATE SET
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
        ok = ok && insert.exec();
    }
    if (!ok || !sqliteExec(m_db, "COMMIT")) {
        noteError();
        sqliteExec(m_db, "ROLLBACK");
        return false;
    }
    return true;
}
