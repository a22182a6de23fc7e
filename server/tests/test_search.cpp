/*
 * Tests archive search, the dashboard overview and the newest-screenshots page against two
 * archives that initTestCase builds. A small shared archive is reached through DashboardApi, and a
 * larger ranking archive is queried directly with ArchiveSearch::run. The screenshot and visit
 * helpers fill records with fixed defaults, so each test states only the fields its case depends
 * on. Slots run in declaration order, and the overview test counts the shared archive's rows, so a
 * test that adds rows there must remove them again. Some tests open a private archive in their own
 * temporary directory.
 */
#include "TestPostgres.h"
#include "analysis/Embedding.h"
#include "core/common/IsoDate.h"
#include "dashboard/DashboardApi.h"
#include "server/ServiceSchema.h"
#include "storage/Storage.h"
#include "storage/search/ArchiveSearch.h"
#include "storage/search/FtsQuery.h"
#include "storage/search/PageKey.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <cmath>

namespace {

// Builds a screenshot from its texts. The hash depends only on summary and OCR text, so two
// fixtures with different texts are distinct records, while the title, source device, size and
// capture time are fixed.
ScreenshotRecord screenshot(const QString &summary, const QString &ocrText, const QStringList &topics = {},
                            const QStringList &urls = {}, const QString &app = {})
{
    ScreenshotRecord record;
    record.sha256 = QString::fromLatin1(
        QCryptographicHash::hash((summary + ocrText).toUtf8(), QCryptographicHash::Sha256).toHex());
    record.mimeType = QStringLiteral("image/png");
    record.byteSize = 1000;
    record.width = 1440;
    record.height = 900;
    record.sourceDevice = QStringLiteral("laptop");
    // Every screenshot from this helper shares this capture second. The overview test relies on
    // that tie, and tests that care about capture order overwrite takenAt.
    record.takenAt = QStringLiteral("2025-03-01T10:00:00Z");
    record.summary = summary;
    record.title = summary; // as if the summary's start were the screen's heading
    record.sourceApp = app;
    record.ocrText = ocrText;
    record.topics = topics;
    record.urls = urls;
    // Only the OCR text feeds the embedding. Summary, topics and URLs do not.
    record.embedding = embedText(ocrText);
    return record;
}

// Every visit from this helper is a single firefox visit. Its default profile matches the one
// initTestCase registers for the laptop, and its default time is the same for all, unless a case
// passes its own.
VisitRecord visit(const QString &title, const QString &url,
                  const QString &at = QStringLiteral("2025-03-02T08:00:00.000Z"),
                  const QString &profile = QStringLiteral("abcd.default-release"))
{
    VisitRecord record;
    record.browser = QStringLiteral("firefox");
    record.profileDir = profile;
    record.url = url;
    record.title = title;
    record.visitCount = 1;
    record.lastVisitAt = at;
    return record;
}

// An empty archive on the database of this pass of the tests.
std::unique_ptr<Storage> openArchive(const QString &dataDir, QString *error)
{
    // Callers treat a null result as failure and print the error text that was filled in.
    return Storage::open(StorageLocation{dataDir, TestBackend::freshDatabase(), {}}, serviceSchema(), error);
}

// Returns the "title" of each entry under "results", in result order. An answer without results
// gives an empty list.
QStringList titles(const QJsonObject &answer)
{
    QStringList list;
    for (const auto &value : answer.value(QStringLiteral("results")).toArray())
        list.append(value.toObject().value(QStringLiteral("title")).toString());
    return list;
}

} // namespace

// Qt Test calls the private slots in the order they are declared, after initTestCase, so later
// slots see rows that earlier ones left in the shared archives.
class TestSearch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void findsEveryIndexedField_data();
    void findsEveryIndexedField();
    void queryTextCannotChangeTheQuery_data();
    void queryTextCannotChangeTheQuery();
    void fallsBackToAnyWordAndHonoursLimit();
    void aVeryCommonWordRanksItsNewestMatches();
    void quotedWordsAreAPhrase_data();
    void quotedWordsAreAPhrase();
    void snippetShowsTheMatchedTextAsData();
    void meaningDecidesBetweenLexicalTies();

    void rankingCases_data();
    void rankingCases();
    void pageKeyDropsWhatDoesNotChangeThePage_data();
    void pageKeyDropsWhatDoesNotChangeThePage();
    void symbolWordsAreLiterals_data();
    void symbolWordsAreLiterals();
    void untitledScreenshotsGetTheirFirstLine();

    void overviewCountsPerDeviceAndSource();
    void newestScreenshotsByCaptureTime();
    void unreadableArchiveIsAnError();

private:
    // The archive of the ranking cases: one person's memories of a few
    // subjects, with the traps each case is about.
    void fillRankingArchive(Storage &storage);
    // Archive filled by fillRankingArchive. It is read by rankingCases and later extended by
    // untitledScreenshotsGetTheirFirstLine.
    std::unique_ptr<Storage> m_ranking;

    // Holds the data directories of both shared archives, as its "data" and "ranking" subfolders,
    // for the whole test case.
    QTemporaryDir m_dir;
    std::unique_ptr<Storage> m_storage;
    // Declared after m_storage, so it is destroyed before the storage it was built over.
    std::unique_ptr<DashboardApi> m_api;
};

// Fills the shared archive with 5 screenshots (four with text, one without), 5 visits (3 laptop, 2
// desktop) and 2 browser profiles on 2 devices. These are the exact counts that
// overviewCountsPerDeviceAndSource expects.
void TestSearch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    m_storage = openArchive(m_dir.filePath(QStringLiteral("data")), &error);
    QVERIFY2(m_storage, qPrintable(error));

    // Each search word in this record sits in only one field: "zeppelin" only in the OCR text,
    // "design team" only in the summary, "astronomy" only in the topics and "docs.rs" only in the
    // URL. It is also the only screenshot with a named source app.
    QVERIFY(m_storage->insertScreenshot(1, 
        screenshot(QStringLiteral("Quarterly budget review for the design team"),
                   QStringLiteral("Quarterly budget review\nThe zeppelin exhibit opens in spring"),
                   {QStringLiteral("budget"), QStringLiteral("astronomy")}, {QStringLiteral("https://docs.rs/tokio")},
                   QStringLiteral("LibreOffice Calc"))));
    // QVERIFY2 prints the storage's last error if the insert fails.
    QVERIFY2(
        m_storage->insertScreenshot(1, screenshot(QStringLiteral("Kubernetes cluster upgrade checklist"),
                                               QStringLiteral("kubernetes cluster upgrade checklist nodes drain"))),
        qPrintable(m_storage->lastError()));
    // Of the three Kubernetes screenshots only the first contains "upgrade", so the phrase tests
    // expect just that one among them.
    QVERIFY(m_storage->insertScreenshot(1, screenshot(QStringLiteral("Kubernetes cluster node pools"),
                                                   QStringLiteral("kubernetes cluster node pools autoscaling"))));
    QVERIFY(m_storage->insertScreenshot(1, screenshot(QStringLiteral("Kubernetes cluster ingress rules"),
                                                   QStringLiteral("kubernetes cluster ingress rules controller"))));
    // No text at all: nothing to search or place on the map.
    QVERIFY(m_storage->insertScreenshot(1, screenshot(QString(), QString())));

    // Three laptop visits share "sourdough". They give the three results that the limit checks in
    // fallsBackToAnyWordAndHonoursLimit cut down.
    QVERIFY(m_storage->upsertVisits(1, QStringLiteral("laptop"),
                                    {
                                        visit(QStringLiteral("Sourdough bread starter recipe"),
                                              QStringLiteral("https://example-bakery.com/sourdough")),
                                        visit(QStringLiteral("Sourdough bread hydration guide"),
                                              QStringLiteral("https://example-bakery.com/hydration")),
                                        visit(QStringLiteral("Sourdough bread baking schedule"),
                                              QStringLiteral("https://example-bakery.com/schedule")),
                                    }));
    // Identical statistics for bm25 (same words, same lengths); only the word
    // order differs. The worse match for "cluster upgrade" is stored first,
    // so index order alone would put it on top.
    QVERIFY(m_storage->upsertVisits(1, 
        QStringLiteral("desktop"),
        {
            visit(QStringLiteral("upgrade notes cluster"), QStringLiteral("https://wiki.example/a1")),
            visit(QStringLiteral("cluster upgrade notes"), QStringLiteral("https://wiki.example/b2")),
        }));
    // The desktop profile is registered as chrome, but its visits come from visit(), which records
    // firefox. The overview test expects the visits' own browser, with a single source
    // "browser:firefox=5".
    QVERIFY(m_storage->replaceBrowserProfiles(1, {
        {QStringLiteral("laptop"), QStringLiteral("firefox"), QStringLiteral("abcd.default-release"),
         QStringLiteral("default-release"), true},
        {QStringLiteral("desktop"), QStringLiteral("chrome"), QStringLiteral("Default"), QStringLiteral("Person 1"),
         true},
    }));
    // The API reads the storage it is given by reference, so m_storage must outlive it.
    m_api = std::make_unique<DashboardApi>(*m_storage);

    // A second fresh database under its own directory, so the ranking traps never show up in the
    // shared archive's counts.
    m_ranking = openArchive(m_dir.filePath(QStringLiteral("ranking")), &error);
    QVERIFY2(m_ranking, qPrintable(error));
    fillRankingArchive(*m_ranking);
}

// A failed QVERIFY here returns only from this helper. The failure is still recorded against
// initTestCase.
void TestSearch::fillRankingArchive(Storage &storage)
{
    // A manual page read on screen: its heading is its title; its summary
    // (an extract of its best lines) is a sentence from the middle.
    ScreenshotRecord manual = screenshot(
        QStringLiteral("Stylesheets given with --stylesheet override the document's own processing instruction"),
        QStringLiteral("xsltproc \u2014 command line XSLT processor\nSYNOPSIS\nxsltproc [options] stylesheet file\n"
                       "DESCRIPTION\nxsltproc is a command line tool for applying XSLT stylesheets to XML documents. "
                       "It is part of libxslt. Stylesheets given with --stylesheet override the document's own "
                       "processing instruction. The output goes to standard output unless -o names a file. Options "
                       "control parameters, profiling, timing, network access and the catalogs to use."),
        {QStringLiteral("xslt"), QStringLiteral("xml")});
    // The heading replaces the summary as title. The row "a screenshot is titled by its heading,
    // not its summary" expects this heading back for "command line XSLT".
    manual.title = QStringLiteral("xsltproc \u2014 command line XSLT processor");
    manual.takenAt = QStringLiteral("2025-01-10T09:00:00Z");
    QVERIFY(storage.insertScreenshot(1, manual));

    // The tutorial's heading names the subject; the visits only mention it.
    ScreenshotRecord tutorial = screenshot(
        QStringLiteral("The Python Tutorial"),
        QStringLiteral("The Python Tutorial\nPython is an easy to learn, powerful programming language. Python has "
                       "efficient high-level data structures and a simple but effective approach to object-oriented "
                       "programming. The Python interpreter and the extensive standard library are freely available."));
    // The heading both names the subject and carries the title, which is what lets it outrank the
    // 23 visits that only mention python.
    tutorial.title = QStringLiteral("The Python Tutorial");
    tutorial.takenAt = QStringLiteral("2024-11-02T09:00:00Z");
    QVERIFY(storage.insertScreenshot(1, tutorial));

    QList<VisitRecord> visits;
    // One page seen through links with tracking parameters, from two
    // profiles, and once by the app on another device.
    const QStringList manPage{
        QStringLiteral("https://linux.die.net/man/1/xsltproc"),
        QStringLiteral("https://linux.die.net/man/1/xsltproc?ref=hn"),
        QStringLiteral("https://www.linux.die.net/man/1/xsltproc/?utm_source=feed&utm_medium=rss"),
        QStringLiteral("http://linux.die.net/man/1/xsltproc#options"),
    };
    // Four links to one page, dated 2025-02-01 to 2025-02-04 (i + 1 fills a single digit).
    // Profiles alternate: i = 0 and 2 use abcd.default-release, 1 and 3 use work.profile. With the
    // desktop visit that follows, that makes the five visits the man-page row expects folded into
    // one result.
    for (int i = 0; i < manPage.size(); ++i)
        visits.append(visit(QStringLiteral("xsltproc(1) - Linux man page"), manPage[i],
                            QStringLiteral("2025-02-0%1T10:00:00.000Z").arg(i + 1),
                            i % 2 ? QStringLiteral("work.profile") : QStringLiteral("abcd.default-release")));
    // 23 pages whose titles mention python, each with its own question number (1000 to 1022) in
    // the path. They all share the default visit time.
    for (int i = 0; i < 23; ++i)
        visits.append(
            visit(QStringLiteral("How do I sort a list of dictionaries by a value in python question %1").arg(i),
                  QStringLiteral("https://stackoverflow.com/questions/%1/python-sorting").arg(1000 + i)));
    // Each of these visits is a trap for a symbol word. "C++" must not reach the visits that only
    // have a bare "c" word, and "node.js" must not reach the page with "Node" and "js" apart.
    visits.append(
        visit(QStringLiteral("C++ reference - cppreference.com"), QStringLiteral("https://en.cppreference.com/w/")));
    visits.append(
        visit(QStringLiteral("Chrome cache and cookies"), QStringLiteral("https://support.example.com/c/cache")));
    visits.append(
        visit(QStringLiteral("C programming language"), QStringLiteral("https://en.wikipedia.org/wiki/C_lang")));
    visits.append(visit(QStringLiteral("Node.js \u2014 About Node.js"), QStringLiteral("https://nodejs.org/en/about")));
    visits.append(visit(QStringLiteral("Node types in the DOM, js guide"), QStringLiteral("https://dom.example/node")));
    // Same words, different days: the newer comes first.
    visits.append(visit(QStringLiteral("Quarterly okr review"), QStringLiteral("https://okr.example/2024q4"),
                        QStringLiteral("2024-12-20T10:00:00.000Z")));
    // Same title on two paths, so these are two pages, not one folded result. The row "equal
    // matches: the newer first" expects the 2025-03-20 visit on top with a count of 1.
    visits.append(visit(QStringLiteral("Quarterly okr review"), QStringLiteral("https://okr.example/2025q1"),
                        QStringLiteral("2025-03-20T10:00:00.000Z")));
    QVERIFY(storage.upsertVisits(1, QStringLiteral("laptop"), visits));
    // The click-id parameters are the kind PageKey drops (see its "click ids" row), so this
    // desktop visit joins the four laptop links as one page.
    QVERIFY(storage.upsertVisits(1, QStringLiteral("desktop"),
                                 {visit(QStringLiteral("xsltproc(1) - Linux man page"),
                                        QStringLiteral("https://linux.die.net/man/1/xsltproc?fbclid=x1&gclid=y2"),
                                        QStringLiteral("2025-02-09T10:00:00.000Z"))}));
    // Registers the second laptop profile used by the alternating man-page visits.
    QVERIFY(storage.replaceBrowserProfiles(1, {{QStringLiteral("laptop"), QStringLiteral("firefox"),
                                             QStringLiteral("work.profile"), QStringLiteral("Work"), true}}));

    // More matches than either backend hands to the ranking. Addresses are
    // numbered to sort as archived (a batch is stored in address order), so
    // ids and times rise together.
    const auto minute = [](int i) {
        // Minute i is 2025-04-01 00:00 UTC plus i minutes. For example, minute(1005) is 16:45 that
        // day.
        return IsoDate::formatMilliseconds(
            QDateTime(QDate(2025, 4, 1), QTime(0, 0), QTimeZone::utc()).addSecs(qint64(i) * 60));
    };
    // 300 equal matches, each newer than the last.
    QList<VisitRecord> census;
    // Zero-padded paths (e0000 to e0299) make address order match i, so entry 299 is both the
    // newest and the last archived. The ranking row expects entry 299 first, then 298 down to 290.
    for (int i = 0; i < 300; ++i)
        census.append(visit(QStringLiteral("Egret census entry %1").arg(i),
                            QStringLiteral("https://census.example/e%1").arg(i, 4, 10, QLatin1Char('0')), minute(i)));
    QVERIFY(storage.upsertVisits(1, QStringLiteral("laptop"), census));
    // The best matches (the word in their title) are the oldest; the 160
    // newer ones have it only in their address.
    QList<VisitRecord> marsh;
    // Entries 0 to 9 have "Bittern" in their title at minutes 1000 to 1009. Entries 10 to 169 have
    // it only in their path, at later minutes. The ranking row expects notes 9, 8 and 7 first:
    // title matches, newest among them first.
    for (int i = 0; i < 170; ++i)
        marsh.append(visit(
            i < 10 ? QStringLiteral("Bittern field notes %1").arg(i) : QStringLiteral("Marsh walk %1").arg(i),
            QStringLiteral("https://marsh.example/bittern/%1").arg(i, 4, 10, QLatin1Char('0')), minute(1000 + i)));
    QVERIFY(storage.upsertVisits(1, QStringLiteral("laptop"), marsh));
}

// The expected first result of each query, and where it matters the ones after
// it. A second backend of the archive runs this same table over the same
// archive.
void TestSearch::rankingCases_data()
{
    // Each row names the query, the expected first result's kind and title, its folded visit
    // count, a title that must not appear, and the titles expected right after the first.
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("count"); // visits of one page folded into the first result; 0 for a screenshot
    QTest::addColumn<QString>("absent"); // a title no result may have
    QTest::addColumn<QStringList>("following"); // the titles right after the first, in order

    const QString manual = QStringLiteral("xsltproc \u2014 command line XSLT processor");
    const QString manPage = QStringLiteral("xsltproc(1) - Linux man page");
    QTest::newRow("a screen headed by the word beats visits mentioning it")
        << "xsltproc"
        << "screenshot" << manual << 0 << QString() << QStringList();
    QTest::newRow("a screenshot is titled by its heading, not its summary")
        << "command line XSLT"
        << "screenshot" << manual << 0 << QString() << QStringList();
    // Count 5: the four laptop links plus the desktop link with click ids.
    QTest::newRow("visits of one page across links, profiles and devices are one result")
        << "linux man page"
        << "visit" << manPage << 5 << QString() << QStringList();
    QTest::newRow("the subject's own page beats 23 pages that mention it")
        << "python"
        << "screenshot" << QStringLiteral("The Python Tutorial") << 0 << QString() << QStringList();
    // The absent title has a "c" word but not "c++", so finding it would mean the symbol was
    // dropped.
    QTest::newRow("C++ is a word of its own") << "C++"
                                              << "visit" << QStringLiteral("C++ reference - cppreference.com") << 1
                                              << QStringLiteral("Chrome cache and cookies") << QStringList();
    QTest::newRow("C++ does not match C") << "c++"
                                          << "visit" << QStringLiteral("C++ reference - cppreference.com") << 1
                                          << QStringLiteral("C programming language") << QStringList();
    QTest::newRow("node.js is one word") << "node.js"
                                         << "visit" << QStringLiteral("Node.js \u2014 About Node.js") << 1
                                         << QStringLiteral("Node types in the DOM, js guide") << QStringList();
    QTest::newRow("equal matches: the newer first")
        << "okr review"
        << "visit" << QStringLiteral("Quarterly okr review") << 1 << QString() << QStringList();
    QStringList census;
    // Nine titles, 298 down to 290, expected in positions 2 to 10.
    for (int i = 298; i >= 290; --i)
        census << QStringLiteral("Egret census entry %1").arg(i);
    QTest::newRow("more equal matches than the ranking takes: the newest first")
        << "egret"
        << "visit" << QStringLiteral("Egret census entry 299") << 1 << QString() << census;
    QTest::newRow("more matches than the ranking takes: the best, though older")
        << "bittern"
        << "visit" << QStringLiteral("Bittern field notes 9") << 1 << QString()
        << QStringList{QStringLiteral("Bittern field notes 8"), QStringLiteral("Bittern field notes 7")};
}

// Runs the query straight through ArchiveSearch::run with a limit of 20. Every result is gathered
// as "title (score)" so that a wrong first result prints the whole ranking.
void TestSearch::rankingCases()
{
    QFETCH(QString, query);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(int, count);
    QFETCH(QString, absent);
    QFETCH(QStringList, following);
    const QJsonObject answer
        = m_ranking->withConnection([&](Database &db) { return ArchiveSearch::run(db, 1, query, 20); });
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
    const QJsonArray results = answer.value(QStringLiteral("results")).toArray();
    QVERIFY2(!results.isEmpty(), qPrintable(query));
    const QJsonObject first = results.first().toObject();
    QStringList ranked;
    for (const auto &value : results)
        ranked.append(value.toObject().value(QStringLiteral("title")).toString() + QStringLiteral(" (")
                      + QString::number(value.toObject().value(QStringLiteral("score")).toDouble(), 'f', 3) + u')');
    QVERIFY2(first.value(QStringLiteral("title")).toString() == title
                 && first.value(QStringLiteral("kind")).toString() == kind,
             qPrintable(ranked.join(QStringLiteral(" | "))));
    QCOMPARE(first.value(QStringLiteral("count")).toInt(), count);
    if (!absent.isEmpty())
        QVERIFY2(!titles(answer).contains(absent), qPrintable(titles(answer).join(QStringLiteral(" | "))));
    // With an empty following list this compares two empty lists, so only rows that name titles
    // constrain the order.
    QCOMPARE(titles(answer).mid(1, following.size()), following);
    // Every page is listed once.
    QStringList urls;
    for (const auto &value : results) {
        const QJsonObject result = value.toObject();
        // Only visit results are keyed. Screenshots have no page address to fold.
        if (result.value(QStringLiteral("kind")).toString() == QLatin1String("visit"))
            urls.append(PageKey::of(result.value(QStringLiteral("url")).toString()));
    }
    // The set is smaller than the list exactly when two visit results share a page key.
    QCOMPARE(QSet<QString>(urls.begin(), urls.end()).size(), urls.size());
}

// Rows marked true name what PageKey ignores. Rows marked false name what still tells pages apart.
void TestSearch::pageKeyDropsWhatDoesNotChangeThePage_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("utm and ref") << "https://x.org/a?utm_source=n&id=3&ref=hn"
                                 << "https://x.org/a?id=3" << true;
    QTest::newRow("click ids") << "https://x.org/a?fbclid=1"
                               << "https://x.org/a?gclid=2" << true;
    QTest::newRow("www, slash, fragment, scheme") << "http://WWW.x.org/a/#top"
                                                  << "https://x.org/a" << true;
    QTest::newRow("parameter order") << "https://x.org/a?b=2&a=1"
                                     << "https://x.org/a?a=1&b=2" << true;
    QTest::newRow("a real parameter") << "https://x.org/a?id=3"
                                      << "https://x.org/a?id=4" << false;
    QTest::newRow("another path") << "https://x.org/a"
                                  << "https://x.org/b" << false;
    QTest::newRow("another port") << "https://x.org:8443/a"
                                  << "https://x.org/a" << false;
}

// Only whether the two keys are equal is checked, never the key text itself.
void TestSearch::pageKeyDropsWhatDoesNotChangeThePage()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    QCOMPARE(PageKey::of(a) == PageKey::of(b), same);
}

// Expected literals are lower-cased words that carry a symbol. Punctuation ending a sentence word,
// and a lone "+", yield none.
void TestSearch::symbolWordsAreLiterals_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("literals");
    QTest::newRow("c++") << "learn C++ fast" << QStringList{QStringLiteral("c++")};
    QTest::newRow("c#") << "C# and F#" << QStringList{QStringLiteral("c#"), QStringLiteral("f#")};
    QTest::newRow("node.js in brackets") << "(node.js)" << QStringList{QStringLiteral("node.js")};
    // A leading dot is kept: ".NET" gives ".net".
    QTest::newRow(".NET") << ".NET" << QStringList{QStringLiteral(".net")};
    QTest::newRow("sentence punctuation is not a symbol") << "end. of, line!" << QStringList{};
    QTest::newRow("a lone plus") << "1 + 2" << QStringList{};
}

void TestSearch::symbolWordsAreLiterals()
{
    QFETCH(QString, query);
    QFETCH(QStringList, literals);
    QCOMPARE(FtsQuery::literals(query), literals);
}

// Runs after rankingCases in declaration order, so the extra screenshot cannot disturb that table.
void TestSearch::untitledScreenshotsGetTheirFirstLine()
{
    // No heading found: the first line with words names the screenshot, in
    // search results and in the newest list alike.
    ScreenshotRecord record
        = screenshot(QStringLiteral("a summary from the middle of the page"),
                     QStringLiteral("\u2022\nwombat burrow survey results\nthe middle of the page"));
    // Cleared because the helper would otherwise use the summary as title.
    record.title.clear();
    QVERIFY(m_ranking->insertScreenshot(1, record));
    const QJsonObject answer
        = m_ranking->withConnection([&](Database &db) { return ArchiveSearch::run(db, 1, QStringLiteral("wombat"), 5); });
    QCOMPARE(titles(answer), QStringList{QStringLiteral("wombat burrow survey results")});
}

// The word in each row occurs in one field of one item, so exactly one result is expected.
void TestSearch::findsEveryIndexedField_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    const QString budget = QStringLiteral("Quarterly budget review for the design team");
    QTest::newRow("ocr text only") << QStringLiteral("zeppelin") << "screenshot" << budget;
    QTest::newRow("summary") << QStringLiteral("design team") << "screenshot" << budget;
    QTest::newRow("topics") << QStringLiteral("astronomy") << "screenshot" << budget;
    QTest::newRow("screenshot url") << QStringLiteral("docs.rs") << "screenshot" << budget;
    QTest::newRow("visit title") << QStringLiteral("starter") << "visit"
                                 << QStringLiteral("Sourdough bread starter recipe");
    QTest::newRow("visit url") << QStringLiteral("example-bakery.com/hydration") << "visit"
                               << QStringLiteral("Sourdough bread hydration guide");
    // Upper case and an accented letter must still match the stored "zeppelin".
    QTest::newRow("case and diacritics") << QStringLiteral("ZEPPÉLIN") << "screenshot" << budget;
    // The last word is matched as a prefix, so "zeppe" reaches "zeppelin".
    QTest::newRow("last word as prefix") << QStringLiteral("zeppe") << "screenshot" << budget;
}

// Besides kind and title, each result needs a positive id, a positive score, and a snippet that
// contains the \x02 mark opening a highlighted match.
void TestSearch::findsEveryIndexedField()
{
    QFETCH(QString, query);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    const QJsonObject answer = m_api->search(1, query, 10);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
    const QJsonArray results = answer.value(QStringLiteral("results")).toArray();
    QCOMPARE(results.size(), 1);
    const QJsonObject first = results.first().toObject();
    QCOMPARE(first.value(QStringLiteral("kind")).toString(), kind);
    QCOMPARE(first.value(QStringLiteral("title")).toString(), title);
    QVERIFY(first.value(QStringLiteral("id")).toInteger() > 0);
    QVERIFY(first.value(QStringLiteral("snippet")).toString().contains(QChar(u'\x02')));
    QVERIFY(first.value(QStringLiteral("score")).toDouble() > 0);
}

void TestSearch::queryTextCannotChangeTheQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("partial");
    // Operators, column filters and stray quotes are searched as text: they
    // neither fail the query nor widen it. Words that are operators to FTS5
    // must be required like any other word, so those queries only reach
    // their items through the some-of-the-words pass.
    QTest::newRow("lone quote") << QStringLiteral("\"") << 0 << false;
    // The stray quote is ignored, leaving the budget screenshot as the one match, not partial.
    QTest::newRow("unbalanced quote") << QStringLiteral("zeppelin\"") << 1 << false;
    // "OR" is required like any word, and no item has all three, so the any-word pass returns 4:
    // the budget screenshot and the three sourdough visits.
    QTest::newRow("operator words") << QStringLiteral("zeppelin OR sourdough") << 4 << true;
    QTest::newRow("NOT") << QStringLiteral("NOT zeppelin") << 1 << true;
    QTest::newRow("column filter") << QStringLiteral("title:zeppelin") << 0 << false;
    QTest::newRow("near group") << QStringLiteral("NEAR(zeppelin exhibit)") << 1 << true;
    QTest::newRow("star") << QStringLiteral("*") << 0 << false;
    // Neither caret nor minus excludes anything: both words are in the budget OCR ("opens in
    // spring"), so it matches fully, not partially.
    QTest::newRow("caret and minus") << QStringLiteral("^zeppelin -spring") << 1 << false;
    QTest::newRow("brackets") << QStringLiteral("((( ] {kind}: ref_id") << 0 << false;
    QTest::newRow("sql-ish") << QStringLiteral("'); DROP TABLE visits; --") << 0 << false;
    QTest::newRow("empty") << QString() << 0 << false;
    QTest::newRow("blank") << QStringLiteral("   \t ") << 0 << false;
}

// Each row's answer must be free of errors and have the expected size and partial flag. The last
// check shows that the shared archive still holds 5 visits afterwards.
void TestSearch::queryTextCannotChangeTheQuery()
{
    QFETCH(QString, query);
    QFETCH(int, expected);
    QFETCH(bool, partial);
    // The words as typed: corrections of words the archive lacks are another
    // matter (test_search_forgiving).
    ArchiveSearch::Request request;
    request.query = query;
    request.limit = 10;
    // exact keeps the words as typed, so a count here never comes from corrected words.
    request.exact = true;
    const QJsonObject answer = m_api->search(1, request);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
    QCOMPARE(answer.value(QStringLiteral("results")).toArray().size(), expected);
    QCOMPARE(answer.value(QStringLiteral("partial")).toBool(), partial);
    QCOMPARE(m_api->overview(1).value(QStringLiteral("counts")).toObject().value(QStringLiteral("visits")).toInteger(),
             5);
}

// "zeppelin hydration" returns the budget screenshot and the hydration visit, each holding one of
// the words. The result is marked partial.
void TestSearch::fallsBackToAnyWordAndHonoursLimit()
{
    // No item holds both words: the items with either are shown, marked partial.
    const QJsonObject either = m_api->search(1, QStringLiteral("zeppelin hydration"), 10);
    QVERIFY(either.value(QStringLiteral("partial")).toBool());
    QCOMPARE(titles(either).size(), 2);

    const QJsonObject all = m_api->search(1, QStringLiteral("sourdough"), 10);
    // A full match leaves out the "partial" key altogether rather than setting it to false.
    QVERIFY(!all.contains(QStringLiteral("partial")));
    QCOMPARE(titles(all).size(), 3);
    QCOMPARE(titles(m_api->search(1, QStringLiteral("sourdough"), 2)).size(), 2);
    // A limit of 0 still returns one result.
    QCOMPARE(titles(m_api->search(1, QStringLiteral("sourdough"), 0)).size(), 1);
}

// Uses its own archive, so kMatchWindow plus 50 walrus visits never reach the shared counts.
void TestSearch::aVeryCommonWordRanksItsNewestMatches()
{
    QTemporaryDir dir;
    QString error;
    auto storage = openArchive(dir.path(), &error);
    QVERIFY2(storage, qPrintable(error));
    // More matches than the window: the oldest few say the word three times,
    // and would win on words alone.
    constexpr int kOlder = 50;
    QList<VisitRecord> visits;
    // Item i is visited at minute i after 2025-01-01. Items below kOlder are the oldest and repeat
    // the word three times, so they would win if all matches were ranked on words alone.
    for (int i = 0; i < ArchiveSearch::kMatchWindow + kOlder; ++i) {
        const QString title = i < kOlder ? QStringLiteral("walrus walrus walrus note %1").arg(i)
                                         : QStringLiteral("walrus note %1").arg(i);
        // Numbered to sort as they were archived: a batch is stored in the
        // order of its addresses.
        visits.append(visit(title, QStringLiteral("https://n%1.example/").arg(i, 4, 10, QLatin1Char('0')),
                            IsoDate::formatMilliseconds(
                                QDateTime(QDate(2025, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(qint64(i) * 60))));
    }
    // Stored in slices of at most 500 visits. The storage's last error is printed if a slice
    // fails.
    for (qsizetype start = 0; start < visits.size(); start += 500)
        QVERIFY2(storage->upsertVisits(1, QStringLiteral("Desk"), visits.mid(start, 500)),
                 qPrintable(storage->lastError()));
    const DashboardApi api(*storage);

    // Twenty results are expected, and none may be one of the triple-walrus titles, because those
    // are the oldest matches.
    const QStringList common = titles(api.search(1, QStringLiteral("walrus"), 20));
    QCOMPARE(common.size(), 20);
    for (const QString &title : common)
        QVERIFY2(!title.startsWith(QLatin1String("walrus walrus")), qPrintable(title));
    // Nothing older is out of reach: one more word finds it.
    QCOMPARE(titles(api.search(1, QStringLiteral("walrus 7"), 5)).value(0), QStringLiteral("walrus walrus walrus note 7"));
}

void TestSearch::quotedWordsAreAPhrase_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected"); // titles, any order
    const QString checklist = QStringLiteral("Kubernetes cluster upgrade checklist");
    const QString notes = QStringLiteral("cluster upgrade notes");
    // Only the checklist screenshot and the "cluster upgrade notes" visit hold the two words
    // adjacent and in this order.
    QTest::newRow("words in order, together") << QStringLiteral("\"cluster upgrade\"") << QStringList{checklist, notes};
    QTest::newRow("other order is another phrase") << QStringLiteral("\"upgrade cluster\"") << QStringList{};
    QTest::newRow("unquoted words in any order")
        << QStringLiteral("upgrade cluster") << QStringList{checklist, notes, QStringLiteral("upgrade notes cluster")};
    // An unclosed quote treats its last word as a prefix, so "upgr" completes to "upgrade". Once
    // the quote is closed, the next row finds nothing.
    QTest::newRow("phrase still being typed completes its last word")
        << QStringLiteral("\"cluster upgr") << QStringList{checklist, notes};
    QTest::newRow("closed phrase is exact") << QStringLiteral("\"cluster upgr\"") << QStringList{};
    QTest::newRow("phrase and word") << QStringLiteral("\"upgrade notes\" cluster")
                                     << QStringList{notes, QStringLiteral("upgrade notes cluster")};
    // The OCR text breaks the line between "review" and "The zeppelin", yet the phrase still
    // matches across it, ignoring case.
    QTest::newRow("phrase across a line break of the text")
        << QStringLiteral("\"review the zeppelin\"")
        << QStringList{QStringLiteral("Quarterly budget review for the design team")};
    QTest::newRow("operators inside quotes are words") << QStringLiteral("\"zeppelin OR sourdough\"") << QStringList{};
}

// Both lists are sorted before comparing, because only which titles come back is under test here,
// not their order.
void TestSearch::quotedWordsAreAPhrase()
{
    QFETCH(QString, query);
    QFETCH(QStringList, expected);
    const QJsonObject answer = m_api->search(1, query, 10);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
    QStringList found = titles(answer);
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
}

void TestSearch::snippetShowsTheMatchedTextAsData()
{
    // Gives an empty string when the query has no results.
    const auto firstSnippet = [this](const QString &query) {
        const QJsonArray results = m_api->search(1, query, 10).value(QStringLiteral("results")).toArray();
        return results.isEmpty() ? QString() : results.first().toObject().value(QStringLiteral("snippet")).toString();
    };
    // A screenshot's snippet comes from its text as read, which the title
    // (its summary) does not already show; a phrase is marked where it stands.
    const QString snippet = firstSnippet(QStringLiteral("\"zeppelin exhibit\""));
    // A matched phrase is wrapped as a whole, from \x02 before its first word to \x03 after its
    // last.
    QVERIFY2(snippet.contains(QStringLiteral("\x02zeppelin")) && snippet.contains(QStringLiteral("exhibit\x03")),
             qPrintable(snippet));
    QVERIFY2(snippet.contains(QStringLiteral("opens in spring")), qPrintable(snippet));
    // "budget" is also in the title, yet the expected snippet shows "zeppelin", so it is drawn
    // from the OCR text.
    const QString budget = firstSnippet(QStringLiteral("budget"));
    QVERIFY2(budget.contains(QStringLiteral("zeppelin")), qPrintable(budget));

    // Markup in the archive is returned as the characters it is; the page
    // shows it as text.
    QVERIFY(m_storage->upsertVisits(1, QStringLiteral("laptop"),
                                    {visit(QStringLiteral("<img src=x onerror=alert(1)> quokka & \"friends\""),
                                           QStringLiteral("https://example.org/quokka"))}));
    // Only the matched word gains the \x02 and \x03 marks. The markup, the ampersand and the
    // quotes come back unchanged.
    QCOMPARE(firstSnippet(QStringLiteral("quokka")),
             QStringLiteral("<img src=x onerror=alert(1)> \x02quokka\x03 & \"friends\""));
    // Removed again because overviewCountsPerDeviceAndSource, declared later, expects exactly 5
    // visits.
    QVERIFY(m_storage->withConnection(
        [](Database &db) { return db.exec("DELETE FROM visits WHERE url = 'https://example.org/quokka'"); }));
}

void TestSearch::meaningDecidesBetweenLexicalTies()
{
    // Both desktop visits have the same words and lengths. The test expects the one whose word
    // order matches the query to be ranked first.
    const QStringList ranked = titles(m_api->search(1, QStringLiteral("cluster upgrade notes"), 10));
    QVERIFY2(ranked.size() >= 2, qPrintable(ranked.join(u'|')));
    QCOMPARE(ranked.first(), QStringLiteral("cluster upgrade notes"));
    QVERIFY(ranked.indexOf(QStringLiteral("cluster upgrade notes"))
            < ranked.indexOf(QStringLiteral("upgrade notes cluster")));
}

// Laptop holds all 5 screenshots, since the helper sets that device, plus 3 visits. Desktop holds
// 2 visits and no screenshots.
void TestSearch::overviewCountsPerDeviceAndSource()
{
    const QJsonObject overview = m_api->overview(1);
    QVERIFY(!overview.contains(QStringLiteral("error")));
    const QJsonObject counts = overview.value(QStringLiteral("counts")).toObject();
    QCOMPARE(counts.value(QStringLiteral("screenshots")).toInteger(), 5);
    QCOMPARE(counts.value(QStringLiteral("visits")).toInteger(), 5);
    QCOMPARE(counts.value(QStringLiteral("browser_profiles")).toInteger(), 2);
    QCOMPARE(counts.value(QStringLiteral("devices")).toInteger(), 2);

    QHash<QString, QJsonObject> devices;
    for (const auto &value : overview.value(QStringLiteral("devices")).toArray())
        devices.insert(value.toObject().value(QStringLiteral("device")).toString(), value.toObject());
    QCOMPARE(devices.value(QStringLiteral("laptop")).value(QStringLiteral("screenshots")).toInteger(), 5);
    QCOMPARE(devices.value(QStringLiteral("laptop")).value(QStringLiteral("visits")).toInteger(), 3);
    QCOMPARE(devices.value(QStringLiteral("desktop")).value(QStringLiteral("visits")).toInteger(), 2);
    QCOMPARE(devices.value(QStringLiteral("desktop")).value(QStringLiteral("screenshots")).toInteger(), 0);

    QStringList sources;
    // Each source is written as "kind:name=count", with a JSON null name shown as "null".
    for (const auto &value : overview.value(QStringLiteral("sources")).toArray()) {
        const QJsonObject s = value.toObject();
        sources.append(s.value(QStringLiteral("kind")).toString() + u':'
                       + (s.value(QStringLiteral("name")).isNull() ? QStringLiteral("null")
                                                                   : s.value(QStringLiteral("name")).toString())
                       + u'=' + QString::number(s.value(QStringLiteral("count")).toInteger()));
    }
    // Known apps first, the screenshots whose source is unknown last.
    QCOMPARE(sources,
             (QStringList{QStringLiteral("app:LibreOffice Calc=1"), QStringLiteral("app:null=4"),
                          QStringLiteral("browser:firefox=5")}));

    // All five screenshots share one capture second, so the expected order falls back to id,
    // highest first.
    const QJsonArray shots = overview.value(QStringLiteral("screenshots")).toArray();
    QCOMPARE(shots.size(), 5);
    // Same capture second for all: the newest row comes first.
    QVERIFY(shots[0].toObject().value(QStringLiteral("id")).toInteger()
            > shots[1].toObject().value(QStringLiteral("id")).toInteger());
    const QJsonArray visits = overview.value(QStringLiteral("visits")).toArray();
    QCOMPARE(visits.size(), 5);
    // The first visit row is expected to come from the desktop and to carry the browser recorded
    // on the visit (firefox), not the chrome profile registered for that device.
    QCOMPARE(visits[0].toObject().value(QStringLiteral("device")).toString(), QStringLiteral("desktop"));
    QCOMPARE(visits[0].toObject().value(QStringLiteral("browser")).toString(), QStringLiteral("firefox"));
}

void TestSearch::newestScreenshotsByCaptureTime()
{
    // Uploaded late, taken early: a backlog of old screenshots must not push
    // the newest capture off the first page. A screenshot without a capture
    // date counts from its upload.
    QTemporaryDir dir;
    QString error;
    const auto storage = openArchive(dir.filePath(QStringLiteral("data")), &error);
    QVERIFY2(storage, qPrintable(error));
    // The third screenshot has no capture time, so it counts from its upload. That makes it the
    // newest, and the expected order is shot 2, shot 0 (2025), shot 3 (2024), shot 1 (2023).
    const QStringList taken{QStringLiteral("2025-05-01T10:00:00Z"), QStringLiteral("2023-01-01T10:00:00Z"), QString(),
                            QStringLiteral("2024-01-01T10:00:00Z")};
    for (int i = 0; i < taken.size(); ++i) {
        ScreenshotRecord record = screenshot(QStringLiteral("shot %1").arg(i), QStringLiteral("text %1").arg(i));
        record.takenAt = taken[i];
        QVERIFY(storage->insertScreenshot(1, record));
    }
    // Page 0 of the newest screenshots, read by summary, because the helper sets each summary to
    // "shot i".
    const QJsonArray shots = DashboardApi(*storage).screenshotPage(1, 0).value(QStringLiteral("items")).toArray();
    QStringList order;
    for (const auto &value : shots)
        order.append(value.toObject().value(QStringLiteral("summary")).toString());
    QCOMPARE(order,
             (QStringList{QStringLiteral("shot 2"), QStringLiteral("shot 0"), QStringLiteral("shot 3"),
                          QStringLiteral("shot 1")}));
}

// A DashboardApi opened on a path that does not exist must answer both calls with an error key,
// and must not create the file.
void TestSearch::unreadableArchiveIsAnError()
{
    if (TestBackend::current() != TestBackend::Kind::Sqlite)
        QSKIP("about a missing SQLite file");
    const QString missing = m_dir.filePath(QStringLiteral("nowhere/archive.db"));
    const DashboardApi api(missing);
    QVERIFY(api.overview(1).contains(QStringLiteral("error")));
    QVERIFY(api.search(1, QStringLiteral("zeppelin"), 5).contains(QStringLiteral("error")));
    QVERIFY(!QFileInfo::exists(missing));
}

// Starts the whole suite with a QGuiApplication through HALVEST_TEST_MAIN_BOTH_BACKENDS.
HALVEST_TEST_MAIN_BOTH_BACKENDS(TestSearch, QGuiApplication)
#include "test_search.moc"
