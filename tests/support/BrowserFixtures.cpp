#include "BrowserFixtures.h"

#include "TestSupport.h"
#include "core/history/BrowserRoots.h"
#include "core/settings/ConfigPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtGlobal>

#include <sqlite3.h>

namespace BrowserFixtures {

qint64 chromiumTime(const QDateTime &date)
{
    return (date.toMSecsSinceEpoch() + qint64(11644473600) * 1000) * 1000;
}

qint64 firefoxTime(const QDateTime &date)
{
    return date.toMSecsSinceEpoch() * 1000;
}

qint64 safariTimeMs(const QDateTime &date)
{
    return date.toMSecsSinceEpoch() - qint64(978307200) * 1000;
}

Database::Database(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        qWarning("cannot open %s: %s", qPrintable(path), sqlite3_errmsg(m_db));
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

Database::~Database()
{
    sqlite3_close(m_db);
}

bool Database::exec(const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    qWarning("sql failed: %s", message ? message : "?");
    sqlite3_free(message);
    return false;
}

namespace {

void bindText(sqlite3_stmt *statement, int index, const std::optional<QString> &text)
{
    if (text)
        sqlite3_bind_text(statement, index, text->toUtf8().constData(), -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(statement, index);
}

template<typename Bind>
bool insertAll(sqlite3 *db, const char *sql, const QList<Visit> &visits, Bind bind)
{
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        qWarning("prepare failed: %s", sqlite3_errmsg(db));
        return false;
    }
    bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (qsizetype i = 0; ok && i < visits.size(); ++i) {
        bind(statement, visits.at(i), i);
        ok = sqlite3_step(statement) == SQLITE_DONE;
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok)
        qWarning("insert failed: %s", sqlite3_errmsg(db));
    return ok;
}

} // namespace

bool Database::insertChromium(const QList<Visit> &visits)
{
    return insertAll(m_db,
                     "INSERT INTO urls(url, title, visit_count, typed_count, last_visit_time, hidden) "
                     "VALUES(?, ?, ?, 0, ?, ?)",
                     visits, [](sqlite3_stmt *s, const Visit &v, qsizetype) {
                         bindText(s, 1, v.url);
                         bindText(s, 2, v.title);
                         sqlite3_bind_int(s, 3, v.visitCount);
                         sqlite3_bind_int64(s, 4, v.time);
                         sqlite3_bind_int(s, 5, v.hidden ? 1 : 0);
                     });
}

bool Database::insertFirefox(const QList<Visit> &visits)
{
    return insertAll(m_db,
                     "INSERT INTO moz_places(url, title, visit_count, hidden, last_visit_date, guid, url_hash) "
                     "VALUES(?, ?, ?, ?, ?, hex(randomblob(9)), 0)",
                     visits, [](sqlite3_stmt *s, const Visit &v, qsizetype) {
                         bindText(s, 1, v.url);
                         bindText(s, 2, v.title);
                         sqlite3_bind_int(s, 3, v.visitCount);
                         sqlite3_bind_int(s, 4, v.hidden ? 1 : 0);
                         sqlite3_bind_int64(s, 5, v.time);
                     });
}

bool Database::insertSafari(const QList<Visit> &visits)
{
    // One history item per visit, each with one visit row.
    return insertAll(m_db, "INSERT INTO history_items(id, url, visit_count) VALUES(?1, ?2, ?3);", visits,
                     [this](sqlite3_stmt *s, const Visit &v, qsizetype i) {
                         sqlite3_bind_int64(s, 1, i + 1);
                         bindText(s, 2, v.url);
                         sqlite3_bind_int(s, 3, v.visitCount);
                         sqlite3_stmt *visit = nullptr;
                         sqlite3_prepare_v2(
                             m_db, "INSERT INTO history_visits(history_item, visit_time, title) VALUES(?, ?, ?)", -1,
                             &visit, nullptr);
                         sqlite3_bind_int64(visit, 1, i + 1);
                         sqlite3_bind_double(visit, 2, double(v.time) / 1000.0);
                         bindText(visit, 3, v.title);
                         sqlite3_step(visit);
                         sqlite3_finalize(visit);
                     });
}

const char *chromiumSchema()
{
    return "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
           "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT, url LONGVARCHAR, title LONGVARCHAR,"
           " visit_count INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL,"
           " last_visit_time INTEGER NOT NULL, hidden INTEGER DEFAULT 0 NOT NULL);"
           "CREATE INDEX urls_url_index ON urls (url);"
           "CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT, url INTEGER NOT NULL,"
           " visit_time INTEGER NOT NULL, from_visit INTEGER, transition INTEGER DEFAULT 0 NOT NULL);";
}

const char *firefoxSchema()
{
    return "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR,"
           " rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL,"
           " typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER,"
           " guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL,"
           " description TEXT, preview_image_url TEXT, origin_id INTEGER);"
           "CREATE UNIQUE INDEX moz_places_guid_uniqueindex ON moz_places (guid);"
           "CREATE INDEX moz_places_lastvisitdateindex ON moz_places (last_visit_date);"
           "CREATE TABLE moz_historyvisits (id INTEGER PRIMARY KEY, from_visit INTEGER, place_id INTEGER,"
           " visit_date INTEGER, visit_type INTEGER, session INTEGER);";
}

bool createChromiumHistory(const QString &path, const QList<Visit> &visits)
{
    Database db(path);
    return db.isOpen() && db.exec(chromiumSchema()) && db.insertChromium(visits);
}

bool createFirefoxPlaces(const QString &path, const QList<Visit> &visits)
{
    Database db(path);
    return db.isOpen() && db.exec("PRAGMA journal_mode=WAL") && db.exec(firefoxSchema()) && db.insertFirefox(visits);
}

bool createSafariHistory(const QString &path, const QList<Visit> &visits)
{
    Database db(path);
    return db.isOpen()
        && db.exec("CREATE TABLE history_items (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL UNIQUE,"
                   " domain_expansion TEXT NULL, visit_count INTEGER NOT NULL);"
                   "CREATE TABLE history_visits (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                   " history_item INTEGER NOT NULL REFERENCES history_items(id) ON DELETE CASCADE,"
                   " visit_time REAL NOT NULL, title TEXT NULL);")
        && db.insertSafari(visits);
}

QByteArray localState(const QList<std::pair<QString, QString>> &names)
{
    QJsonObject cache;
    for (const auto &[dir, name] : names)
        cache.insert(dir, QJsonObject{{QStringLiteral("name"), name}});
    const QJsonObject root{
        {QStringLiteral("profile"), QJsonObject{{QStringLiteral("info_cache"), cache}}},
    };
    return QJsonDocument(root).toJson();
}

QString profileFolder(BrowserKind kind, const QString &profileDir)
{
    return BrowserRoots::candidates(kind).value(0) + QLatin1Char('/') + profileDir;
}

QString historyPath(BrowserKind kind, const QString &profileDir)
{
    return profileFolder(kind, profileDir) + QLatin1Char('/') + BrowserRoots::historyFileName(kind);
}

QStringList leftoverCopies()
{
    return QDir(QDir::tempPath()).entryList({QStringLiteral("halvest-history-*")}, QDir::AllEntries | QDir::Hidden);
}

void resetHome()
{
    // Emptying a real user's home would be a disaster: only a home inside the
    // sandbox run-isolated.sh made is ever emptied.
    const QString sandbox = qEnvironmentVariable("HALVEST_TEST_SANDBOX");
    const QString homePath = QFileInfo(QDir::homePath()).canonicalFilePath();
    const QString sandboxPath = QFileInfo(sandbox).canonicalFilePath();
    if (sandbox.isEmpty() || sandboxPath.isEmpty() || !homePath.startsWith(sandboxPath + QLatin1Char('/')))
        qFatal("Refusing to empty %s: run this test through ctest or tests/support/run-isolated.sh, which give it a "
               "home of its own.",
               qPrintable(QDir::homePath()));
    QDir home(QDir::homePath());
    for (const QString &entry : home.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (entry == QLatin1String(".halvest"))
            continue;
        const QFileInfo info(home.filePath(entry));
        if (info.isDir() && !info.isSymLink())
            QDir(info.filePath()).removeRecursively();
        else
            QFile::remove(info.filePath());
    }
}

QString lastLogMessage()
{
    const QByteArray log = TestSupport::readFile(QDir(Config::configDir()).filePath(QStringLiteral("debug.log")));
    const QList<QByteArray> lines = log.trimmed().split('\n');
    return QJsonDocument::fromJson(lines.last()).object().value(QStringLiteral("message")).toString();
}

} // namespace BrowserFixtures
