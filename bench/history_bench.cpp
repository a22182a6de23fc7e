// Measures scanHistoryPage on browser-sized databases against the floor: copying
// the same files and running the bare query through the SQLite C API.
//
//   history_bench [rows]   (default 300000 per browser)
#include "core/history/BrowserRoots.h"
#include "core/history/FileCopy.h"
#include "core/history/HistoryReader.h"
#include "core/history/HistoryScannerDetail.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

namespace {

constexpr int kRepetitions = 11;
constexpr int kLimit = 5000;

const char *kWords[] = {"linux",  "kernel", "release", "notes",  "compiler", "design", "guide",   "review",
                        "travel", "recipe", "weather", "market", "science",  "garden", "history", "music"};

QByteArray words(QRandomGenerator &random, int count, char separator)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += separator;
        text += kWords[random.bounded(int(std::size(kWords)))];
    }
    return text;
}

bool exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "sql failed: %s\n", message ? message : "?");
    sqlite3_free(message);
    return false;
}

// Visits spread over two years before now, so the 30-day window holds about
// a twenty-fourth of the rows: more than the limit.
bool build(const QString &path, bool firefox, int rows)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    const char *schema = firefox
        ? "PRAGMA journal_mode=WAL;"
          "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR,"
          " rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL,"
          " typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER,"
          " guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL,"
          " description TEXT, preview_image_url TEXT, origin_id INTEGER);"
          "CREATE INDEX moz_places_url_hashindex ON moz_places (url_hash);"
          "CREATE INDEX moz_places_hostindex ON moz_places (rev_host);"
          "CREATE INDEX moz_places_visitcount ON moz_places (visit_count);"
          "CREATE INDEX moz_places_frecencyindex ON moz_places (frecency);"
          "CREATE INDEX moz_places_lastvisitdateindex ON moz_places (last_visit_date);"
          "CREATE UNIQUE INDEX moz_places_guid_uniqueindex ON moz_places (guid);"
        : "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT, url LONGVARCHAR, title LONGVARCHAR,"
          " visit_count INTEGER DEFAULT 0 NOT NULL, typed_count INTEGER DEFAULT 0 NOT NULL,"
          " last_visit_time INTEGER NOT NULL, hidden INTEGER DEFAULT 0 NOT NULL);"
          "CREATE INDEX urls_url_index ON urls (url);";
    const char *insertSql = firefox
        ? "INSERT INTO moz_places(url, title, visit_count, last_visit_date, rev_host, guid, url_hash, frecency)"
          " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?3 * 100)"
        : "INSERT INTO urls(url, title, visit_count, last_visit_time) VALUES(?1, ?2, ?3, ?4)";
    if (!exec(db, schema) || !exec(db, "BEGIN")) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, insertSql, -1, &insert, nullptr);
    QRandomGenerator random(firefox ? 7 : 11);
    const qint64 nowMicros = QDateTime::currentMSecsSinceEpoch() * 1000;
    const qint64 span = qint64(730) * 86400 * 1000000;
    bool ok = true;
    for (int i = 0; ok && i < rows; ++i) {
        const QByteArray host = "www." + words(random, 1, '-') + QByteArray::number(i % 4000) + ".example.com";
        const QByteArray url = "https://" + host + '/' + words(random, 4, '/') + '/' + words(random, 3, '-') + '-'
            + QByteArray::number(i) + "?utm_source=" + words(random, 1, '_') + "&ref=" + words(random, 2, '_')
            + "&session=" + QUuid::createUuid().toByteArray(QUuid::Id128);
        const QByteArray title = words(random, 6, ' ') + " | " + words(random, 2, ' ') + " - Example News";
        const qint64 unixMicros = nowMicros - random.bounded(span);
        const qint64 stored = firefox ? unixMicros : unixMicros + qint64(11644473600) * 1000000;
        sqlite3_bind_text(insert, 1, url.constData(), int(url.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, 1 + random.bounded(40));
        sqlite3_bind_int64(insert, 4, stored);
        if (firefox) {
            QByteArray reversed = host;
            std::reverse(reversed.begin(), reversed.end());
            sqlite3_bind_text(insert, 5, (reversed + '.').constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 6, QUuid::createUuid().toByteArray(QUuid::Id128).left(12).constData(), -1,
                              SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 7, qint64(qHash(url)) & 0xFFFFFFFFFFFF);
        }
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ok = ok && exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

// The least any reader must do: copy the files, open the copy, step the rows.
qsizetype floorRun(const QString &dbPath, bool firefox, qint64 cutoff)
{
    const QString folder
        = QDir::tempPath() + QStringLiteral("/bench-floor-") + QUuid::createUuid().toString(QUuid::Id128);
    QDir().mkpath(folder);
    const QString copy = folder + QLatin1Char('/') + QFileInfo(dbPath).fileName();
    FileCopy::copyFile(dbPath, copy);
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        if (QFileInfo::exists(dbPath + QLatin1String(suffix)))
            FileCopy::copyFile(dbPath + QLatin1String(suffix), copy + QLatin1String(suffix));
    }
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const char *sql = firefox ? "SELECT url, title, visit_count, last_visit_date FROM moz_places"
                                " WHERE last_visit_date > ? AND hidden = 0 ORDER BY last_visit_date ASC LIMIT ?"
                              : "SELECT url, title, visit_count, last_visit_time FROM urls"
                                " WHERE last_visit_time > ? AND hidden = 0 ORDER BY last_visit_time ASC LIMIT ?";
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    sqlite3_bind_int64(statement, 1, cutoff);
    sqlite3_bind_int(statement, 2, kLimit);
    qsizetype rows = 0;
    qint64 checksum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        checksum += sqlite3_column_bytes(statement, 0) + sqlite3_column_bytes(statement, 1);
        checksum += sqlite3_column_int(statement, 2) + sqlite3_column_int64(statement, 3);
        (void)sqlite3_column_text(statement, 0);
        (void)sqlite3_column_text(statement, 1);
        ++rows;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    QDir(folder).removeRecursively();
    return checksum ? rows : 0;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double elapsedMs(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 300000;

    // Everything, the "home" included, lives in a throw-away folder.
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/halvest-bench-XXXXXX"));
    if (!sandbox.isValid())
        return 1;
    qputenv("HOME", QFile::encodeName(sandbox.path()));
    qunsetenv("XDG_CONFIG_HOME");

    const QDateTime since = QDateTime::currentDateTimeUtc().addDays(-30);
    std::printf("%-8s %9s %10s %10s %10s %7s\n", "browser", "size MB", "visits", "scan ms", "floor ms", "ratio");
    for (const BrowserKind kind : {BrowserKind::chrome, BrowserKind::firefox}) {
        const bool firefox = kind == BrowserKind::firefox;
        const QString profileDir = firefox ? QStringLiteral("bench.default-release") : QStringLiteral("Default");
        const QString path = BrowserRoots::candidates(kind).first() + QLatin1Char('/') + profileDir + QLatin1Char('/')
            + BrowserRoots::historyFileName(kind);
        if (!build(path, firefox, rows)) {
            std::fprintf(stderr, "could not build %s\n", qPrintable(path));
            return 1;
        }
        const BrowserProfileRef profile{kind, profileDir, QStringLiteral("bench")};
        const qint64 cutoff = firefox ? BrowserHistoryScanner::detail::firefoxCutoff(since)
                                      : BrowserHistoryScanner::detail::chromiumCutoff(since);

        // Warm the page cache so both sides read from memory.
        floorRun(path, firefox, cutoff);
        qsizetype visits = 0;
        qsizetype floorRows = 0;
        // Interleaved, so write-back of earlier copies and other load on the
        // machine fall on both sides alike.
        QList<double> scanTimes, floorTimes;
        for (int i = 0; i < kRepetitions; ++i) {
            QElapsedTimer timer;
            timer.start();
            visits = BrowserHistoryScanner::scanHistoryPage(profile, since, kLimit).visits.size();
            scanTimes.append(elapsedMs(timer));
            timer.start();
            floorRows = floorRun(path, firefox, cutoff);
            floorTimes.append(elapsedMs(timer));
        }
        const double scan = median(scanTimes);
        const double floor = median(floorTimes);
        std::printf("%-8s %9.1f %5lld/%-4lld %10.1f %10.1f %7.2f\n", firefox ? "firefox" : "chrome",
                    double(QFileInfo(path).size()) / 1e6, qlonglong(visits), qlonglong(floorRows), scan, floor,
                    scan / floor);
    }
    return 0;
}
