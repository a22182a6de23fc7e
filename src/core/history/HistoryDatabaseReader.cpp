// Reading a profile's history: copy, open, query, filter.
#include "HistoryReader.h"

#include "BrowserRoots.h"
#include "FileCopy.h"
#include "HistoryScannerDetail.h"
#include "HistoryUrlFilter.h"
#include "core/common/SqliteStatement.h"
#include "core/log/DebugLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>

namespace BrowserHistoryScanner {

namespace {

using detail::chromiumCutoff;
using detail::firefoxCutoff;
using detail::safariCutoff;

constexpr qint64 kChromiumEpochOffsetSeconds = 11644473600; // 1601-01-01 to 1970-01-01
constexpr double kSafariEpochOffsetSeconds = 978307200; // 1970-01-01 to 2001-01-01
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

const char kChromiumQuery[] = "    SELECT url, title, visit_count, last_visit_time\n"
                              "    FROM urls\n"
                              "    WHERE last_visit_time > ? AND hidden = 0\n"
                              "    ORDER BY last_visit_time ASC\n"
                              "    LIMIT ?";

const char kFirefoxQuery[] = "    SELECT url, title, visit_count, last_visit_date\n"
                             "    FROM moz_places\n"
                             "    WHERE last_visit_date > ? AND hidden = 0\n"
                             "    ORDER BY last_visit_date ASC\n"
                             "    LIMIT ?";

const char kSafariQuery[] = "    SELECT i.url, v.title, i.visit_count, MAX(v.visit_time) AS last_visit\n"
                            "    FROM history_items i\n"
                            "    JOIN history_visits v ON v.history_item = i.id\n"
                            "    WHERE v.visit_time > ?\n"
                            "    GROUP BY i.id\n"
                            "    ORDER BY last_visit ASC\n"
                            "    LIMIT ?";

// The cut-off in microseconds since 1970; the far ends saturate instead of
// wrapping, so an absurd date means "everything" or "nothing", never garbage.
qint64 unixMicroseconds(const QDateTime &since)
{
    qint64 micros = 0;
    if (__builtin_mul_overflow(since.toMSecsSinceEpoch(), qint64(1000), &micros))
        return since.toMSecsSinceEpoch() < 0 ? kMin : kMax;
    return micros;
}

// Dates hold milliseconds; a stored time is cut to them one way or the
// other. A visit's own time is rounded down, as the browser's value divided
// by 1000 reads. A cut-off taken from a row is rounded up, so that reading
// again after it never returns that row.
enum class Rounding { down, up };

qint64 divide(qint64 value, qint64 divisor, Rounding rounding)
{
    const qint64 quotient = value / divisor;
    const qint64 remainder = value % divisor;
    if (remainder == 0)
        return quotient;
    if (rounding == Rounding::up)
        return value > 0 ? quotient + 1 : quotient;
    return value < 0 ? quotient - 1 : quotient;
}

QDateTime fromUnixMilliseconds(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// What a query read besides the visits it kept.
struct RowsRead
{
    int count = 0;
    QDateTime lastRowAt;
};

template<typename BindCutoff, typename ToDate>
QList<HistoryVisit> runQuery(sqlite3 *db, const char *sql, const BrowserProfileRef &profile, int limit,
                             BindCutoff bindCutoff, ToDate toDate, RowsRead &rowsRead)
{
    QList<HistoryVisit> visits;
    SqliteStatement statement(db, sql);
    bindCutoff(statement);
    // A negative LIMIT means "no limit" to SQLite; the caller meant none.
    statement.bind(2, qint64(qMax(limit, 0)));
    // Most rows pass the filter; growing the list once avoids repeated moves.
    visits.reserve(qBound(0, limit, 10000));
    while (statement.next()) {
        ++rowsRead.count;
        const QDateTime at = toDate(statement, 3, Rounding::up);
        if (!rowsRead.lastRowAt.isValid() || at > rowsRead.lastRowAt)
            rowsRead.lastRowAt = at;
        auto url = statement.optionalText(0);
        if (!url || !shouldKeepURL(*url))
            continue;
        HistoryVisit &visit = visits.emplace_back();
        visit.browser = profile.browser;
        visit.profileDir = profile.profileDir;
        visit.url = std::move(*url);
        visit.title = statement.optionalText(1);
        visit.visitCount = static_cast<int>(statement.int64(2));
        visit.lastVisitAt = toDate(statement, 3, Rounding::down);
    }
    return visits;
}

void removeCopy(const QString &copyPath)
{
    QDir(QFileInfo(copyPath).absolutePath()).removeRecursively();
}

// Copies the database and its side files ("-wal", "-shm", "-journal") into a
// new private "halvest-history-<UUID>" folder in QDir::tempPath(). Returns the
// copy's path; the caller removes its folder. None when nothing was copied.
std::optional<QString> copyDatabaseToTemp(const QString &dbPath)
{
    const QString tempRoot = QDir::tempPath();
    if (!QDir().mkpath(tempRoot))
        return std::nullopt;
    const QString folder = QDir(tempRoot).filePath(QStringLiteral("halvest-history-")
                                                   + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Owner-only: the copy is someone's browsing history.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return std::nullopt;

    const QString fileName = QFileInfo(dbPath).fileName();
    const QString copy = QDir(folder).filePath(fileName);
    QString error;
    if (!FileCopy::copyFile(dbPath, copy, &error)) {
        debugLog(QStringLiteral("history db copy failed"),
                 {{QStringLiteral("error"), error}, {QStringLiteral("path"), dbPath}});
        QDir(folder).removeRecursively();
        return std::nullopt;
    }
    // Recent visits of a running browser may sit only in its write-ahead log,
    // and a copy taken mid-transaction needs its journal to be rolled back.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QString side = dbPath + QLatin1String(suffix);
        if (QFileInfo::exists(side))
            FileCopy::copyFile(side, copy + QLatin1String(suffix));
    }
    return copy;
}

// The SQLite URI that opens exactly path, whatever characters it holds.
QByteArray sqliteUri(const QString &path)
{
    // SQLite ends the path at '?' or '#' and decodes '%XX'; encoding all but
    // the separators makes any file name mean itself.
    return QByteArrayLiteral("file:") + QUrl::toPercentEncoding(QDir::cleanPath(path), "/");
}

// Copies the profile's database, opens the copy and hands it to read; the
// copy is gone when this returns. Anything unreadable gives empty.
template<typename Result, typename Read>
Result readCopiedDatabase(const BrowserProfileRef &profile, Read read)
{
    const auto dbPath = BrowserHistoryScanner::historyDatabaseURL(profile);
    if (!dbPath || !QFileInfo::exists(*dbPath))
        return {};
    const auto copy = copyDatabaseToTemp(*dbPath);
    if (!copy)
        return {};
    const auto removeFolder = qScopeGuard([&] { removeCopy(*copy); });

    sqlite3 *db = detail::openCopy(*copy);
    const auto closeDb = qScopeGuard([&] { sqlite3_close_v2(db); });
    if (!db) {
        debugLog(QStringLiteral("history db open failed"),
                 {{QStringLiteral("browser"), BrowserKinds::rawValue(profile.browser)},
                  {QStringLiteral("profile"), profile.profileDir}});
        return {};
    }

    return read(db);
}

QDateTime chromiumDate(const SqliteStatement &s, int column, Rounding rounding)
{
    const qint64 ms = divide(s.int64(column), 1000, rounding) - kChromiumEpochOffsetSeconds * 1000;
    return fromUnixMilliseconds(ms);
}

QDateTime firefoxDate(const SqliteStatement &s, int column, Rounding rounding)
{
    return fromUnixMilliseconds(divide(s.int64(column), 1000, rounding));
}

QDateTime safariDate(const SqliteStatement &s, int column, Rounding rounding)
{
    const double ms = (s.real(column) + kSafariEpochOffsetSeconds) * 1000.0;
    return fromUnixMilliseconds(qint64(rounding == Rounding::up ? std::ceil(ms) : std::floor(ms)));
}

enum class Schema { chromium, firefox, safari };

// Oldest first, counting every row read.
QList<HistoryVisit> querySchema(sqlite3 *db, Schema schema, const BrowserProfileRef &profile, const QDateTime &since,
                                int limit, RowsRead &rows)
{
    switch (schema) {
    case Schema::firefox: {
        const qint64 cutoff = firefoxCutoff(since);
        return runQuery(
            db, kFirefoxQuery, profile, limit, [cutoff](SqliteStatement &s) { s.bind(1, cutoff); }, firefoxDate, rows);
    }
    case Schema::safari: {
        const double cutoff = safariCutoff(since);
        return runQuery(
            db, kSafariQuery, profile, limit, [cutoff](SqliteStatement &s) { s.bind(1, cutoff); }, safariDate, rows);
    }
    case Schema::chromium:
        break;
    }
    const qint64 cutoff = chromiumCutoff(since);
    return runQuery(
        db, kChromiumQuery, profile, limit, [cutoff](SqliteStatement &s) { s.bind(1, cutoff); }, chromiumDate, rows);
}

} // namespace

namespace detail {

qint64 chromiumCutoff(const QDateTime &since)
{
    if (!since.isValid())
        return 0;
    qint64 micros = 0;
    if (__builtin_add_overflow(unixMicroseconds(since), kChromiumEpochOffsetSeconds * 1000000, &micros))
        return kMax;
    return qMax<qint64>(micros, 0);
}

qint64 firefoxCutoff(const QDateTime &since)
{
    if (!since.isValid())
        return kMin;
    return unixMicroseconds(since);
}

double safariCutoff(const QDateTime &since)
{
    if (!since.isValid())
        return -std::numeric_limits<double>::infinity();
    return double(since.toMSecsSinceEpoch()) / 1000.0 - kSafariEpochOffsetSeconds;
}

HistoryPage queryPage(sqlite3 *db, const BrowserProfileRef &profile, const QDateTime &since, int limit)
{
    const Schema schema = profile.browser == BrowserKind::firefox ? Schema::firefox
        : profile.browser == BrowserKind::safari                  ? Schema::safari
                                                                  : Schema::chromium;
    RowsRead rows;
    HistoryPage page;
    page.visits = querySchema(db, schema, profile, since, limit, rows);
    page.rowsRead = rows.count;
    page.lastRowAt = rows.lastRowAt;
    return page;
}

sqlite3 *openCopy(const QString &copyPath)
{
    const QByteArray uri = sqliteUri(copyPath);
    bool hotJournal = false;
    // Opening is lazy; reading the schema is what tells a database from junk.
    const auto open = [&](int mode) -> sqlite3 * {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(uri.constData(), &db, mode | SQLITE_OPEN_URI, nullptr) == SQLITE_OK
            && sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) == SQLITE_OK)
            return db;
        hotJournal = db && sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK;
        sqlite3_close_v2(db);
        return nullptr;
    };
    // Read-only reads the copied write-ahead log as it is; a read-write
    // connection would also fold it into the copy when it closes.
    if (sqlite3 *db = open(SQLITE_OPEN_READONLY))
        return db;
    // Copied in the middle of a transaction: only a writer may roll the
    // journal back, and the copy is ours to write.
    return hotJournal ? open(SQLITE_OPEN_READWRITE) : nullptr;
}

} // namespace detail

std::optional<QString> historyDatabaseURL(const BrowserProfileRef &profile)
{
    const auto root = BrowserRoots::userDataRoot(profile.browser);
    if (!root)
        return std::nullopt;
    return QDir(*root).filePath(profile.profileDir + QLatin1Char('/') + BrowserRoots::historyFileName(profile.browser));
}

HistoryPage scanHistoryPage(const BrowserProfileRef &profile, const QDateTime &since, int limit)
{
    return readCopiedDatabase<HistoryPage>(profile,
                                           [&](sqlite3 *db) { return detail::queryPage(db, profile, since, limit); });
}

} // namespace BrowserHistoryScanner
