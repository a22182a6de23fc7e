/*
 * Tests for the browser history scanner. Fixture helpers build Chromium-family, Firefox and Safari
 * history databases inside a test home folder. Each test then calls scanHistoryPage or a detail
 * function and compares the returned visits, times, page counters and last log line with fixed
 * expectations. Before each test, init calls resetHome. After each test or data row, cleanup fails
 * if leftoverCopies reports anything, so every scan must remove its own temporary copies. The URL
 * tests check shouldKeepURL, site rules through siteRuleHost and isOnSites, and that the fast
 * plain split agrees with the QUrl-based split.
 */
#include "core/history/HistoryReader.h"
#include "core/history/HistoryScannerDetail.h"
#include "core/history/HistoryUrlFilter.h"
#include "core/history/HistoryVisit.h"
#include "core/log/DebugLog.h"
#include "support/BrowserFixtures.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace BrowserFixtures;
namespace Scanner = BrowserHistoryScanner;
namespace Detail = BrowserHistoryScanner::detail;

// Registers BrowserKind with the meta-type system, which addColumn<BrowserKind> and QFETCH need
// before a data column can carry it.
Q_DECLARE_METATYPE(BrowserKind)

namespace {

// A fixed UTC cut-off that most scans start from. Test rows are placed at offsets from it, either
// in seconds or in the browser's own units.
const QDateTime kSince(QDate(2025, 3, 1), QTime(12, 0), QTimeZone::utc());

// Picks the fixture converter for the browser's native time scale. Every kind other than firefox
// uses the Chromium conversion, including chromium, chrome and the other family members used here.
qint64 nativeTime(BrowserKind kind, const QDateTime &date)
{
    return kind == BrowserKind::firefox ? firefoxTime(date) : chromiumTime(date);
}

// Writes Firefox places or Chromium History rows at path, following the same firefox-or-else rule
// as nativeTime. It returns false on failure, so callers wrap it in QVERIFY.
bool createHistory(BrowserKind kind, const QString &path, const QList<Visit> &visits)
{
    return kind == BrowserKind::firefox ? createFirefoxPlaces(path, visits) : createChromiumHistory(path, visits);
}

// Builds a profile reference with a fixed label. The default dir "Default" is the Chromium profile
// folder that most tests write into.
BrowserProfileRef profile(BrowserKind kind, const QString &dir = QStringLiteral("Default"))
{
    return {kind, dir, QStringLiteral("label")};
}

// Keeps the scanner's order, so every comparison of these lists also checks the order of the
// visits.
QStringList urls(const QList<HistoryVisit> &visits)
{
    QStringList list;
    for (const auto &visit : visits)
        list.append(visit.url);
    return list;
}

// The SHA-256 of a file's bytes, compared before and after a scan to show that the file's contents
// did not change.
QByteArray digest(const QString &path)
{
    return QCryptographicHash::hash(TestSupport::readFile(path), QCryptographicHash::Sha256);
}

} // namespace

class TestHistoryReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Never read or write the real user's browsers and temporary folder.
        QVERIFY(QDir::homePath().contains(QLatin1String("halvest-test-")));
        QVERIFY(QDir::tempPath().contains(QLatin1String("halvest-test-")));
    }

    void init() { resetHome(); }
    // Runs after every test and every data row. The listing is taken twice: once to test it and
    // once to join the names into the failure message.
    void cleanup() { QVERIFY2(leftoverCopies().isEmpty(), qPrintable(leftoverCopies().join(u' '))); }

    void visitJson()
    {
        // The title holds quotes and the time carries a 123 ms offset, so the JSON must show
        // ".123Z" and escape the title correctly for the round trip to succeed.
        HistoryVisit visit{BrowserKind::chromeCanary,
                           QStringLiteral("Profile 1"),
                           QStringLiteral("https://a.example/"),
                           QStringLiteral("A \"title\""),
                           7,
                           kSince.addMSecs(123)};
        const QJsonObject json = visit.toJson();
        // The kind is written as a snake_case name, so chromeCanary becomes "chrome_canary".
        QCOMPARE(json.value("browser").toString(), QStringLiteral("chrome_canary"));
        QCOMPARE(json.value("lastVisitAt").toString(), QStringLiteral("2025-03-01T12:00:00.123Z"));
        QCOMPARE(HistoryVisit::fromJson(json), visit);

        // A missing title drops the key from the JSON entirely rather than writing null, and
        // fromJson still restores the empty optional.
        visit.title.reset();
        QVERIFY(!visit.toJson().contains("title"));
        QCOMPARE(HistoryVisit::fromJson(visit.toJson()), visit);

        // fromJson returns an empty result for an unknown browser name, a count that is not a
        // whole number, or a missing date.
        QJsonObject unknownBrowser = json;
        unknownBrowser.insert("browser", "netscape");
        QVERIFY(!HistoryVisit::fromJson(unknownBrowser));
        QJsonObject fractionalCount = json;
        fractionalCount.insert("visitCount", 1.5);
        QVERIFY(!HistoryVisit::fromJson(fractionalCount));
        QJsonObject noDate = json;
        noDate.remove("lastVisitAt");
        QVERIFY(!HistoryVisit::fromJson(noDate));
    }

    // The chrome and chromium rows both take the Chromium path under different kinds, which checks
    // that the kind is carried into every visit.
    void scanFiltersAndConverts_data()
    {
        QTest::addColumn<BrowserKind>("kind");
        QTest::newRow("chromium family") << BrowserKind::chrome;
        QTest::newRow("chromium") << BrowserKind::chromium;
        QTest::newRow("firefox") << BrowserKind::firefox;
    }

    void scanFiltersAndConverts()
    {
        QFETCH(BrowserKind, kind);
        const qint64 cut = nativeTime(kind, kSince);
        // Firefox profile folders carry a dotted suffix such as "ab12.default"; Chromium keeps its
        // profiles in folders like "Default".
        const QString dir = kind == BrowserKind::firefox ? QStringLiteral("ab12.default") : QStringLiteral("Default");
        // One row per filter: exactly at the cut-off, one native unit later, hidden, untitled,
        // with no URL, on a blocked sign-in host, and before the cut-off. Only the second and
        // fourth rows survive, so the cut-off is exclusive.
        QVERIFY(createHistory(kind, historyPath(kind, dir),
                              {
                                  {"https://at-cutoff.example/", "exact", 1, cut},
                                  {"https://one-micro-later.example/", "later", 3, cut + 1},
                                  {"https://hidden.example/", "hidden", 1, cut + 10'000'000, true},
                                  {"https://untitled.example/", std::nullopt, 2, cut + 20'000'000},
                                  {std::nullopt, "no url", 1, cut + 30'000'000},
                                  {"https://accounts.google.com/", "sign in", 1, cut + 40'000'000},
                                  {"https://old.example/", "old", 1, cut - 1},
                              }));

        // The limit of 5000 is far above the seven rows, so the limit plays no part in this test.
        const auto visits = Scanner::scanHistoryPage(profile(kind, dir), kSince, 5000).visits;
        // The results come oldest first. The row one unit past the cut-off comes before the
        // untitled row, which is 20,000,000 native units later.
        QCOMPARE(urls(visits), (QStringList{"https://one-micro-later.example/", "https://untitled.example/"}));
        QCOMPARE(visits[1].title, std::nullopt);
        // 20,000,000 microseconds is 20 seconds, so the untitled visit lands exactly at kSince
        // plus 20 s.
        QCOMPARE(visits[1].lastVisitAt, kSince.addSecs(20));
        QCOMPARE(visits[1].visitCount, 2);
        QCOMPARE(visits[0].title, std::optional<QString>("later"));
        QCOMPARE(visits[0].visitCount, 3);
        QCOMPARE(visits[0].browser, kind);
        QCOMPARE(visits[0].profileDir, dir);
        // The browser's value divided by 1000, rounded down: a microsecond
        // past the cut-off is still the cut-off's millisecond.
        QCOMPARE(visits[0].lastVisitAt, kSince);
    }

    // A visit's time is cut down to its millisecond; a page's cut-off is
    // rounded up, so reading on after it never returns its last row.
    void visitTimeRoundsDownPageCutoffUp_data()
    {
        QTest::addColumn<BrowserKind>("kind");
        QTest::newRow("chromium") << BrowserKind::chrome;
        QTest::newRow("firefox") << BrowserKind::firefox;
    }

    void visitTimeRoundsDownPageCutoffUp()
    {
        QFETCH(BrowserKind, kind);
        const QString dir = kind == BrowserKind::firefox ? QStringLiteral("ab12.default") : QStringLiteral("Default");
        // Five seconds after kSince plus 999 microseconds. That is still inside the 5.000 s
        // millisecond, but far enough past it that rounding matters.
        const qint64 at = nativeTime(kind, kSince.addSecs(5)) + 999;
        QVERIFY(createHistory(kind, historyPath(kind, dir),
                              {{"https://early.example/", "e", 1, nativeTime(kind, kSince.addSecs(1))},
                               {"https://late.example/", "l", 1, at}}));

        const auto visits = Scanner::scanHistoryPage(profile(kind, dir), kSince, 10).visits;
        QCOMPARE(urls(visits), (QStringList{"https://early.example/", "https://late.example/"}));
        // The visit's time is rounded down: 5 s + 999 µs is reported as 5.000 s, both in the visit
        // and in its JSON.
        QCOMPARE(visits[1].lastVisitAt, kSince.addSecs(5));
        QCOMPARE(visits[1].toJson().value("lastVisitAt").toString(), QStringLiteral("2025-03-01T12:00:05.000Z"));

        // A second scan of the same files, this time to look at the page counters instead of the
        // visits.
        const Scanner::HistoryPage page = Scanner::scanHistoryPage(profile(kind, dir), kSince, 10);
        QCOMPARE(page.rowsRead, 2);
        // The last row's time is rounded up: 5 s + 999 µs becomes 5.001 s. Had it been rounded
        // down to 5.000 s, the row at 5.000999 s would lie after the cut-off and be read again.
        QCOMPARE(page.lastRowAt, kSince.addSecs(5).addMSecs(1));
        // Starting the next page at lastRowAt reads nothing, so paging on from one page never
        // repeats its final row.
        QCOMPARE(Scanner::scanHistoryPage(profile(kind, dir), page.lastRowAt, 10).rowsRead, 0);
    }

    void chromiumCutoffBefore1601IsZero()
    {
        // There are two rows, at native times 1 and 0, to check that a clamped cut-off of 0 still
        // excludes the row sitting exactly on it.
        QVERIFY(createChromiumHistory(
            historyPath(BrowserKind::chrome, "Default"),
            {{"https://first.example/", "first", 1, 1}, {"https://zero.example/", "zero", 1, 0}}));
        const QDateTime medieval(QDate(1500, 1, 1), QTime(0, 0), QTimeZone::utc());
        // A date before the Chromium epoch cannot go negative on that scale, so the cut-off is
        // clamped to 0.
        QCOMPARE(Detail::chromiumCutoff(medieval), 0);
        QCOMPARE(urls(Scanner::scanHistoryPage(profile(BrowserKind::chrome), medieval, 10).visits),
                 QStringList{"https://first.example/"});
        // Firefox has no lower bound; both saturate instead of wrapping.
        QVERIFY(Detail::firefoxCutoff(medieval) < 0);
        // Half of the largest millisecond count. Scaling it up to microseconds would overflow 64
        // bits, so both conversions must return the maximum instead.
        const QDateTime farFuture
            = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::max() / 2, QTimeZone::utc());
        QCOMPARE(Detail::chromiumCutoff(farFuture), std::numeric_limits<qint64>::max());
        QCOMPARE(Detail::firefoxCutoff(farFuture), std::numeric_limits<qint64>::max());
    }

    // The newest rows come first in the loop: row i sits 6000 - i seconds after kSince, so i = 0
    // is the newest and i = 5999 the oldest.
    void limitAppliesBeforeFiltering()
    {
        QList<Visit> rows;
        for (int i = 0; i < 6000; ++i) {
            // Every hundredth of the newest rows is a sign-in page.
            const QString url = i % 100 == 0 ? QStringLiteral("https://example.com/login/%1").arg(i)
                                             : QStringLiteral("https://example.com/page/%1").arg(i);
            rows.append({url, "t", 1, chromiumTime(kSince.addSecs(6000 - i))});
        }
        QVERIFY(createChromiumHistory(historyPath(BrowserKind::chrome, "Default"), rows));
        // The oldest 5000 rows (6000 - i for i from 5999 down to 1000), of
        // which 50 are sign-in pages.
        const auto visits = Scanner::scanHistoryPage(profile(BrowserKind::chrome), kSince, 5000).visits;
        // The limit counts rows read, not visits kept. Rows i = 1000..5999 are read, and the 50
        // multiples of 100 among them (1000, 1100, …, 5900) are dropped, which leaves 4950.
        QCOMPARE(visits.size(), 5000 - 50);
        QCOMPARE(visits.first().url, QStringLiteral("https://example.com/page/5999"));
        // page/1001 is last because row 1000 is a sign-in page and was filtered out. It was still
        // counted against the limit, which is why row 999 is not read.
        QCOMPARE(visits.last().url, QStringLiteral("https://example.com/page/1001"));
    }

    void visitsOnlyInWriteAheadLogAreRead()
    {
        const QString path = historyPath(BrowserKind::firefox, "x.default-release");
        QVERIFY(
            createFirefoxPlaces(path, {{"https://checkpointed.example/", "old", 1, firefoxTime(kSince.addSecs(1))}}));

        // A running Firefox: its newest rows live in places.sqlite-wal until a checkpoint.
        Database writer(path);
        // Turning off automatic checkpoints keeps the new row only in the -wal file, and the next
        // assertion checks that the file is not empty.
        QVERIFY(writer.exec("PRAGMA wal_autocheckpoint=0"));
        QVERIFY(writer.insertFirefox({{"https://in-wal.example/", "new", 1, firefoxTime(kSince.addSecs(2))}}));
        QVERIFY(QFileInfo(path + "-wal").size() > 0);
        // Digests of both files are taken after the write and before the scan, so any change made
        // during the scan would show up in them.
        const QByteArray before = digest(path);
        const QByteArray walBefore = digest(path + "-wal");

        const auto visits
            = Scanner::scanHistoryPage(profile(BrowserKind::firefox, "x.default-release"), kSince, 10).visits;
        QCOMPARE(urls(visits), (QStringList{"https://checkpointed.example/", "https://in-wal.example/"}));
        // The browser's own files are only ever copied.
        QCOMPARE(digest(path), before);
        QCOMPARE(digest(path + "-wal"), walBefore);
    }

    // Nothing writes the copy: it is opened read-only, and its write-ahead
    // log is read where it is, not folded into the copy on closing.
    void copyIsOpenedReadOnly()
    {
        const QString path = historyPath(BrowserKind::firefox, "x.default-release");
        QVERIFY(createFirefoxPlaces(path, {{"https://checkpointed.example/", "o", 1, firefoxTime(kSince)}}));
        Database writer(path);
        QVERIFY(writer.exec("PRAGMA wal_autocheckpoint=0"));
        QVERIFY(writer.insertFirefox({{"https://in-wal.example/", "n", 1, firefoxTime(kSince.addSecs(2))}}));

        QTemporaryDir copyDir;
        const QString copy = copyDir.filePath("places.sqlite");
        // The database, its WAL and its shared-memory file are copied by hand, so openCopy works
        // on files that no writer touches.
        for (const QString suffix : {"", "-wal", "-shm"})
            QVERIFY(QFile::copy(path + suffix, copy + suffix));
        const QByteArray copiedDb = digest(copy);
        const QByteArray copiedWal = digest(copy + "-wal");

        sqlite3 *db = Detail::openCopy(copy);
        QVERIFY(db);
        // sqlite3_db_readonly returns 1 when the main database is open read-only.
        QCOMPARE(sqlite3_db_readonly(db, "main"), 1);
        sqlite3_stmt *count = nullptr;
        QCOMPARE(sqlite3_prepare_v2(db, "SELECT count(*) FROM moz_places", -1, &count, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(count), SQLITE_ROW);
        // A count of 2 includes the row that exists only in the copied WAL, which shows the WAL is
        // read through the read-only handle.
        QCOMPARE(sqlite3_column_int(count, 0), 2);
        sqlite3_finalize(count);
        // The copy's connection is closed before its digests are compared. Any checkpoint made on
        // closing would change both files.
        sqlite3_close_v2(db);
        QCOMPARE(digest(copy), copiedDb);
        QCOMPARE(digest(copy + "-wal"), copiedWal);

        // Junk is no database, in either mode.
        QVERIFY(TestSupport::writeFile(copyDir.filePath("junk"), QByteArray(4096, 'j')));
        // 4096 bytes of 'j' are not a SQLite header, so openCopy returns null instead of a handle.
        QVERIFY(!Detail::openCopy(copyDir.filePath("junk")));
    }

    void hotJournalIsRolledBack()
    {
        const QString path = historyPath(BrowserKind::chrome, "Default");
        QVERIFY(createChromiumHistory(path, {{"https://committed.example/", "c", 1, chromiumTime(kSince.addSecs(1))}}));

        // A writer in the middle of a large transaction with a tiny cache has
        // already spilled uncommitted pages into History; only History-journal
        // can undo them.
        Database writer(path);
        // A one-page cache and a rollback journal make the large transaction write uncommitted
        // pages into History itself, with the old pages saved in History-journal.
        QVERIFY(writer.exec("PRAGMA cache_size=1; PRAGMA journal_mode=DELETE; BEGIN"));
        // A 400-character filler makes each of the 2000 rows large enough to overflow the one-page
        // cache many times over.
        const QString filler(400, u'x');
        QList<Visit> uncommitted;
        for (int i = 0; i < 2000; ++i)
            uncommitted.append({QStringLiteral("https://uncommitted.example/%1/%2").arg(i).arg(filler), "u", 1,
                                chromiumTime(kSince.addSecs(10 + i))});
        sqlite3_stmt *insert = nullptr;
        QCOMPARE(sqlite3_prepare_v2(writer.handle(), "INSERT INTO urls(url, title, last_visit_time) VALUES(?, 'u', ?)",
                                    -1, &insert, nullptr),
                 SQLITE_OK);
        for (const auto &row : uncommitted) {
            // SQLITE_TRANSIENT makes SQLite copy the text, because the QByteArray from toUtf8 is
            // destroyed at the end of the statement.
            sqlite3_bind_text(insert, 1, row.url->toUtf8().constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, row.time);
            QCOMPARE(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        // A journal that is not empty shows the transaction really was in progress when the scan
        // ran.
        QVERIFY(QFileInfo(path + "-journal").size() > 0);

        // Only the committed row comes back, so the scan sees History as it was before the open
        // transaction.
        const auto visits = Scanner::scanHistoryPage(profile(BrowserKind::chrome), kSince, 5000).visits;
        QCOMPARE(urls(visits), QStringList{"https://committed.example/"});
        // The rollback ends the writer's transaction before the Database object goes out of scope.
        QVERIFY(writer.exec("ROLLBACK"));
    }

    void temporaryFolderWithUriCharacters()
    {
        QVERIFY(createChromiumHistory(historyPath(BrowserKind::chrome, "Default"),
                                      {{"https://a.example/", "a", 1, chromiumTime(kSince.addSecs(1))}}));
        const QByteArray original = qgetenv("TMPDIR");
        // The folder name holds characters that mean something in a SQLite URI: ?, #, %, a space
        // and a non-ASCII letter.
        const QString odd = QDir::tempPath() + QStringLiteral("/odd?mode=ro#x%41 ü");
        QVERIFY(QDir().mkpath(odd));
        // QDir::tempPath follows TMPDIR, as the next line checks, so the scan's copy is made
        // inside the odd folder.
        qputenv("TMPDIR", QFile::encodeName(odd));
        QCOMPARE(QDir::tempPath(), odd);
        const auto visits = Scanner::scanHistoryPage(profile(BrowserKind::chrome), kSince, 10).visits;
        // The leftovers are read while TMPDIR still points at the odd folder.
        const QStringList left = leftoverCopies();
        // TMPDIR is restored before any check that could fail, because a failed QCOMPARE returns
        // at once and would leave later tests with the odd temporary path.
        qputenv("TMPDIR", original);
        QCOMPARE(urls(visits), QStringList{"https://a.example/"});
        QVERIFY(left.isEmpty());
        // Nothing was created beside the odd folder (as "odd" with the rest as a query).
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(odd).fileName()});
        // The odd folder is empty, which shows the copy was made and removed inside it.
        QVERIFY(QDir(odd).isEmpty());
        QDir(odd).removeRecursively();
    }

    // An empty logged value means the scan logs nothing, so the last line in the log stays the
    // marker. The contents "fifo" and "schema" are flags picked up by the test, not bytes that get
    // written.
    void unusableDatabases_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("asDirectory");
        QTest::addColumn<QString>("logged");
        QTest::newRow("not sqlite") << QByteArray("{\"this\": \"is json\"}\n") << false << "history db open failed";
        QTest::newRow("empty file") << QByteArray() << false << "";
        QTest::newRow("History is a folder") << QByteArray() << true << "history db copy failed";
        QTest::newRow("other schema") << QByteArray("schema") << false << "";
        QTest::newRow("a named pipe") << QByteArray("fifo") << false << "history db copy failed";
    }

    void unusableDatabases()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, asDirectory);
        QFETCH(QString, logged);
        const QString path = historyPath(BrowserKind::chrome, "Default");
        if (asDirectory) {
            QVERIFY(QDir().mkpath(path));
        } else if (content == "fifo") {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (content == "schema") {
            // A real SQLite database whose urls table lacks the columns the scanner reads. The
            // scan returns nothing and logs nothing.
            Database db(path);
            QVERIFY(db.exec("CREATE TABLE urls(id INTEGER PRIMARY KEY, address TEXT)"));
        } else {
            QVERIFY(TestSupport::writeFile(path, content));
        }
        // Only regular files are hashed. Opening a FIFO for reading blocks until a writer opens
        // it.
        const bool regular = QFileInfo(path).isFile();
        const QByteArray before = regular ? digest(path) : QByteArray();
        // Logs a known line first, so lastLogMessage shows whether the scan logged anything of its
        // own.
        debugLog(QStringLiteral("marker"));

        QVERIFY(Scanner::scanHistoryPage(profile(BrowserKind::chrome), kSince, 10).visits.isEmpty());
        QCOMPARE(lastLogMessage(), logged.isEmpty() ? QStringLiteral("marker") : logged);
        if (regular)
            QCOMPARE(digest(path), before);
        // QDir::System makes the pipe show up in the listing. History alone in the folder means no
        // copy or journal was left beside it.
        QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"History"});
    }

    void unreadableDatabase()
    {
        if (::geteuid() == 0)
            QSKIP("file modes do not stop root from reading");
        const QString path = historyPath(BrowserKind::chrome, "Default");
        QVERIFY(createChromiumHistory(path, {{"https://a.example/", "a", 1, chromiumTime(kSince.addSecs(1))}}));
        // Clearing every permission bit makes the copy fail, which the scan logs.
        QVERIFY(QFile::setPermissions(path, {}));
        QVERIFY(Scanner::scanHistoryPage(profile(BrowserKind::chrome), kSince, 10).visits.isEmpty());
        QCOMPARE(lastLogMessage(), QStringLiteral("history db copy failed"));
    }

    void missingDatabaseAndSafari()
    {
        debugLog(QStringLiteral("marker"));
        // Neither profile has a History file, so both scans return nothing without logging, as the
        // last check confirms.
        QVERIFY(Scanner::scanHistoryPage(profile(BrowserKind::brave, "Profile 9"), kSince, 10).visits.isEmpty());
        QVERIFY(Scanner::scanHistoryPage(profile(BrowserKind::arc), kSince, 10).visits.isEmpty());
        // Safari keeps no files on Linux; a file where macOS keeps them is not read.
        QVERIFY(createSafariHistory(QDir::homePath() + "/Library/Safari/History.db",
                                    {{"https://safari.example/", "s", 1, safariTimeMs(kSince.addSecs(1))}}));
        // On this platform Safari has no database location, so historyDatabaseURL returns an empty
        // result even though the file exists.
        QVERIFY(!Scanner::historyDatabaseURL(profile(BrowserKind::safari, "default")));
        QVERIFY(Scanner::scanHistoryPage(profile(BrowserKind::safari, "default"), kSince, 10).visits.isEmpty());
        QCOMPARE(lastLogMessage(), QStringLiteral("marker"));
    }

    void safariQuery()
    {
        const QString path = QDir::homePath() + "/safari/History.db";
        // The second item's visit sits exactly at kSince, so the exclusive cut-off drops it.
        QVERIFY(createSafariHistory(path,
                                    {{"https://one.example/", "first", 4, safariTimeMs(kSince.addSecs(5))},
                                     {"https://two.example/", "two", 1, safariTimeMs(kSince)}}));
        // The query runs straight on an open handle through queryPage, without copying the file.
        Database db(path);
        // A later visit of the same item carries the title to report.
        QVERIFY(db.exec("INSERT INTO history_visits(history_item, visit_time, title) "
                        "SELECT id, 0, 'ancient' FROM history_items WHERE id = 1"));
        // A visit one unit after the newest visit time. The expected +6 s on the last check shows
        // that one visit_time unit here is one second.
        QVERIFY(db.exec("INSERT INTO history_visits(history_item, visit_time, title) "
                        "SELECT 1, MAX(visit_time) + 1, 'latest' FROM history_visits"));
        const auto visits = Detail::queryPage(db.handle(), profile(BrowserKind::safari, "default"), kSince, 10).visits;
        QCOMPARE(urls(visits), QStringList{"https://one.example/"});
        QCOMPARE(visits[0].title, std::optional<QString>("latest"));
        // The count stays 4 after the two extra visits are added.
        QCOMPARE(visits[0].visitCount, 4);
        QCOMPARE(visits[0].lastVisitAt, kSince.addSecs(6));
    }

    // Kept URLs are only http or https with a valid host. Sign-in hosts and their subdomains,
    // login-like path segments (including percent-encoded ones), and malformed URLs are dropped.
    // Query and fragment text is ignored.
    void shouldKeepURL_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("kept");
        QTest::newRow("https") << "https://example.com/article?id=1" << true;
        QTest::newRow("upper-case http") << "HTTP://Example.COM/" << true;
        QTest::newRow("file") << "file:///home/me/notes.txt" << false;
        QTest::newRow("data") << "data:text/html,hello" << false;
        QTest::newRow("about") << "about:blank" << false;
        QTest::newRow("extension") << "chrome-extension://abcdef/popup.html" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("not a url") << "http://exa mple.com/" << false;
        QTest::newRow("port out of range") << "https://example.com:99999/" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blocked host") << "https://accounts.google.com/ServiceLogin" << false;
        QTest::newRow("blocked, upper case") << "https://LOGIN.MicrosoftOnline.com/common" << false;
        QTest::newRow("blocked, trailing dot") << "https://appleid.apple.com./" << false;
        QTest::newRow("tenant sub-domain") << "https://acme.okta.com/app" << false;
        // A blocked host matches only on a dot boundary, so myokta.com is not a subdomain of
        // okta.com.
        QTest::newRow("same letters, no dot") << "https://myokta.com/app" << true;
        QTest::newRow("registered domain") << "https://auth0.com/pricing" << false;
        // Full-width letters fold to ASCII, so the look-alike still matches the blocked host.
        QTest::newRow("full-width look-alike") << u"https://ａｃｃｏｕｎｔｓ.google.com/"_qs << false;
        QTest::newRow("idn host") << u"https://bücher.example/katalog"_qs << true;
        QTest::newRow("punycode host") << "https://xn--bcher-kva.example/" << true;
        QTest::newRow("login in path") << "https://shop.example/Account/Login" << false;
        QTest::newRow("encoded login in path") << "https://shop.example/log%69n" << false;
        QTest::newRow("reset password") << "https://shop.example/reset-password/abc" << false;
        QTest::newRow("oauth callback") << "https://app.example/oauth2/callback" << false;
        QTest::newRow("sign-in") << "https://app.example/users/sign-in" << false;
        QTest::newRow("login only in query") << "https://blog.example/blog?next=/login" << true;
        QTest::newRow("login only in fragment") << "https://blog.example/blog#/login" << true;
        // "blogin" holds the letters "login" but is not a login segment, so it is kept.
        QTest::newRow("loginless word") << "https://blog.example/blogin" << true;
    }

    void shouldKeepURL()
    {
        QFETCH(QString, url);
        QFETCH(bool, kept);
        QCOMPARE(Scanner::shouldKeepURL(url), kept);
    }

    // A never-keep site covers its host and every subdomain, however the
    // rule or the visited URL spells the host, and nothing that only ends
    // in the same letters.
    void neverKeepSites_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("covered");
        QTest::newRow("the site") << "bank.example"
                                  << "https://bank.example/statement" << true;
        QTest::newRow("a subdomain") << "bank.example"
                                     << "https://online.eu.bank.example/" << true;
        QTest::newRow("same letters, no dot") << "bank.example"
                                              << "https://notbank.example/" << false;
        QTest::newRow("a parent of the site") << "online.bank.example"
                                              << "https://bank.example/" << false;
        QTest::newRow("the site in a path") << "bank.example"
                                            << "https://search.example/bank.example" << false;
        // The text before @ is user info. The host is evil.example, so the rule does not cover it.
        QTest::newRow("the site in user info") << "bank.example"
                                               << "https://bank.example@evil.example/" << false;
        QTest::newRow("upper-case URL") << "bank.example"
                                        << "HTTPS://WWW.Bank.Example/" << true;
        QTest::newRow("upper-case rule") << "Bank.EXAMPLE"
                                         << "https://bank.example/" << true;
        QTest::newRow("final dot in the URL") << "bank.example"
                                              << "https://bank.example./" << true;
        QTest::newRow("final dot in the rule") << "bank.example."
                                               << "https://bank.example/" << true;
        QTest::newRow("with a port") << "bank.example"
                                     << "http://bank.example:8443/" << true;
        // A leading "*." is dropped, so the rule also covers the bare domain.
        QTest::newRow("wildcard rule") << "*.bank.example"
                                       << "https://bank.example/" << true;
        // A rule written as a URL uses only its host, not its path.
        QTest::newRow("rule as a URL") << "https://bank.example/login"
                                       << "https://www.bank.example/" << true;
        QTest::newRow("escaped URL") << "bank.example"
                                     << "https://www.bank.example/%7Euser" << true;
        QTest::newRow("idn rule, punycode visit") << u"bücher.example"_qs << "https://xn--bcher-kva.example/" << true;
        QTest::newRow("punycode rule, idn visit")
            << "xn--bcher-kva.example" << u"https://www.bücher.example/"_qs << true;
        QTest::newRow("full-width look-alike") << "bank.example" << u"https://ｂａｎｋ.example/"_qs << true;
        QTest::newRow("address") << "192.168.1.10"
                                 << "http://192.168.1.10/admin" << true;
        QTest::newRow("not http") << "bank.example"
                                  << "ftp://bank.example/" << false;
        // Both of the last two rules give an empty host, which becomes an empty host list that
        // covers no URL.
        QTest::newRow("empty rule") << ""
                                    << "https://bank.example/" << false;
        QTest::newRow("rule naming no host") << "http://"
                                             << "https://bank.example/" << false;
    }

    void neverKeepSites()
    {
        QFETCH(QString, rule);
        QFETCH(QString, url);
        QFETCH(bool, covered);
        const QString host = Scanner::siteRuleHost(rule);
        // An empty host is never passed on as a rule, so siteRuleHost returning nothing means the
        // site list is empty.
        const QStringList hosts = host.isEmpty() ? QStringList() : QStringList{host};
        QCOMPARE(Scanner::isOnSites(url, hosts), covered);
    }

    // The hand-made split is only a shortcut: wherever it answers, QUrl must
    // agree, and it must step aside for everything QUrl interprets.
    void plainSplitAgreesWithQUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("plain");
        QTest::newRow("simple") << "https://example.com/article?id=1" << true;
        QTest::newRow("upper case") << "HTTP://Example.COM/Path/Login" << true;
        QTest::newRow("port") << "http://localhost:8080/x#y" << true;
        QTest::newRow("trailing dot") << "https://appleid.apple.com./" << true;
        QTest::newRow("no path") << "https://example.com" << true;
        QTest::newRow("query only") << "https://example.com?next=/login" << true;
        QTest::newRow("ipv4") << "http://127.0.0.1/a" << true;
        QTest::newRow("escapes") << "https://shop.example/log%69n" << false;
        QTest::newRow("user info") << "https://user:pw@example.com/" << false;
        QTest::newRow("ipv6") << "http://[::1]/" << false;
        QTest::newRow("idn") << u"https://bücher.example/"_qs << false;
        QTest::newRow("punycode") << "https://xn--bcher-kva.example/" << false;
        QTest::newRow("space") << "http://exa mple.com/" << false;
        // Characters are checked in blocks of sixteen: one in a later block,
        // one in the part after the last whole block.
        QTest::newRow("tab in a later block") << "https://example.com/articles/\tnotes" << false;
        // The URL is 42 characters long: two whole blocks cover indexes 0 to 31, and the % at
        // index 38 falls in the ten-character tail.
        QTest::newRow("escape after the last block") << "https://example.com/some/long/path/log%69n" << false;
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("empty port") << "http://example.com:/" << false;
        QTest::newRow("underscore host") << "http://my_host.example/" << false;
        QTest::newRow("other scheme") << "ftp://example.com/" << false;
        // QUrl rejects these, so the shortcut must not accept them.
        QTest::newRow("port out of range") << "http://example.com:65536/" << false;
        QTest::newRow("highest port") << "http://example.com:65535/" << true;
        // 64 letters is one more than the 63 that a DNS label allows.
        QTest::newRow("label too long") << "http://" + QString(64, u'a') + ".example/" << false;
        QTest::newRow("longest label") << "http://" + QString(63, u'a') + ".example/" << true;
        // QUrl rewrites numeric hosts to dotted-quad form.
        QTest::newRow("short ipv4") << "http://127.1/" << false;
        QTest::newRow("octal ipv4") << "http://0177.0.0.01/" << false;
        QTest::newRow("hex ipv4") << "http://127.0.0.0x1/" << false;
        QTest::newRow("number host") << "http://2130706433/" << false;
    }

    void plainSplitAgreesWithQUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, plain);
        // An empty result means the shortcut defers to QUrl. Whenever it does answer, its host and
        // path must match the QUrl-based split exactly.
        const auto fast = Detail::splitPlainHttpUrl(url);
        QCOMPARE(fast.has_value(), plain);
        if (fast) {
            const auto reference = Detail::splitHttpUrl(url);
            QVERIFY(reference);
            QCOMPARE(fast->host, reference->host);
            QCOMPARE(fast->path, reference->path);
        }
    }
};

// Builds main with a QCoreApplication and no GUI. The moc include that follows supplies the
// Q_OBJECT code for a class declared in this source file.
QTEST_GUILESS_MAIN(TestHistoryReader)
#include "test_history_reader.moc"
