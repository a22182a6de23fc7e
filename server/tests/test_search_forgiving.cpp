/*
 * Checks that archive search forgives misspelled queries by correcting them to words the account's
 * own archive holds, ranks exact and side-by-side matches first, narrows results by filters, and
 * merges one page's screenshots and visits into a single result. initTestCase fills two shared
 * storages: one holds documents for the ranking and correction rows, the other holds items for the
 * filter rows. The data-driven slots read from those two storages, while the remaining tests each
 * open their own storage under the same temporary directory. Every query goes through the search
 * helper, which runs ArchiveSearch inside the account's scope. The titles helper reads the ranked
 * titles back out of the JSON answer.
 */
#include "TestPostgres.h"
#include "analysis/Embedding.h"
#include "auth/AccountStore.h"
#include "server/ServiceSchema.h"
#include "storage/ArchiveWordCorpus.h"
#include "storage/Storage.h"
#include "storage/search/ArchiveSearch.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using Parameters = QHash<QString, QString>;

// Builds a screenshot whose sha256 is hashed from title, OCR text and time, so each call with
// different values yields a distinct record. Size and format are fixed, and device, app and URLs
// default to a laptop running Firefox with no addresses.
ScreenshotRecord screenshot(const QString &title, const QString &ocrText, const QString &takenAt,
                            const QStringList &urls = {}, const QString &device = QStringLiteral("laptop"),
                            const QString &app = QStringLiteral("Firefox"))
{
    ScreenshotRecord record;
    record.sha256 = QString::fromLatin1(
        QCryptographicHash::hash((title + ocrText + takenAt).toUtf8(), QCryptographicHash::Sha256).toHex());
    record.mimeType = QStringLiteral("image/png");
    record.byteSize = 1000;
    record.width = 1440;
    record.height = 900;
    record.sourceDevice = device;
    record.takenAt = takenAt;
    record.title = title;
    record.sourceApp = app;
    record.ocrText = ocrText;
    record.urls = urls;
    // The embedding comes from the OCR text alone, so the title plays no part in it.
    record.embedding = embedText(ocrText);
    return record;
}

// Builds a Firefox visit with a fixed profile directory. The count becomes visitCount, which the
// merged-page test sums: 3 + 5 gives the expected visit_count of 8.
VisitRecord visit(const QString &title, const QString &url, const QString &at,
                  const QString &browser = QStringLiteral("firefox"), qint64 count = 1)
{
    VisitRecord record;
    record.browser = browser;
    record.profileDir = QStringLiteral("abcd.default-release");
    record.url = url;
    record.title = title;
    record.visitCount = count;
    record.lastVisitAt = at;
    return record;
}

// Runs one search as the given account with room for 50 results, which is more than any archive
// here holds. Setting exact to true asks for the query as typed, with no correction.
QJsonObject search(Storage &storage, qint64 account, const QString &query,
                   const QHash<QString, QString> &filters = {}, bool exact = false)
{
    ArchiveSearch::Request request;
    request.query = query;
    request.limit = 50;
    request.filters = filters;
    request.exact = exact;
    // withAccount scopes the database work to the account, which is what keeps another account's
    // words out of the corrections.
    return storage.withAccount(account, [&](Database &db) { return ArchiveSearch::run(db, account, request); });
}

// Returns result titles in the order search ranked them. An answer without "results" gives an
// empty list.
QStringList titles(const QJsonObject &answer)
{
    QStringList list;
    for (const auto &value : answer.value(QStringLiteral("results")).toArray())
        list.append(value.toObject().value(QStringLiteral("title")).toString());
    return list;
}

// Counts rows for the word over the whole connection rather than one account, so deletions can be
// checked across accounts. count(*) always yields a row, so -1 appears only if reading the row
// fails.
qint64 heldWords(Storage &storage, const QString &word)
{
    return storage.withConnection([&](Database &db) {
        SqlStatement count(db, "SELECT count(*) FROM search_words WHERE word = ?1");
        count.bind(1, word);
        return count.next() ? count.int64(0) : qint64(-1);
    });
}

} // namespace

// Shared fixtures live for the whole run: m_docs serves forgivenessCases and
// theExactQueryIsOneClickAway, m_filters serves filterCases, and both must be filled by
// initTestCase before any slot runs.
class TestSearchForgiving : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void forgivenessCases_data();
    void forgivenessCases();
    void theExactQueryIsOneClickAway();
    void correctionsKeepToTheirAccountAndForgetDeletedWords();
    void anUpgradedArchiveLearnsItsWords();

    void filterCases_data();
    void filterCases();

    void onePagesScreenshotsAndVisitsAreOneResult();

private:
    std::unique_ptr<Storage> open(const QString &name, const QString &database = {});

    // Every storage's files are placed in this directory by name, so each test picks a name of its
    // own to keep their files apart.
    QTemporaryDir m_dir;
    std::unique_ptr<Storage> m_docs;
    std::unique_ptr<Storage> m_filters;
};

// Opens a storage with the full service schema. A null database name asks the backend for a fresh
// one, while passing a name reopens existing data, which the upgrade test relies on. On failure it
// logs the error and returns null, which callers catch with QVERIFY.
std::unique_ptr<Storage> TestSearchForgiving::open(const QString &name, const QString &database)
{
    QString error;
    auto storage = Storage::open(
        StorageLocation{m_dir.filePath(name), database.isNull() ? TestBackend::freshDatabase() : database, {}},
        serviceSchema(), &error);
    if (!storage)
        qWarning("%s", qPrintable(error));
    return storage;
}

void TestSearchForgiving::initTestCase()
{
    // The directory must exist before any file path is taken from it.
    QVERIFY(m_dir.isValid());
    m_docs = open(QStringLiteral("docs"));
    QVERIFY(m_docs);
    Storage &docs = *m_docs;
    // The manual's title is repeated at the start of its OCR text. "Running" and "Memcheck" in
    // that text feed the rows for another form of a word and for one of several words.
    QVERIFY(docs.insertScreenshot(
        1, screenshot(QStringLiteral("The Valgrind Quick Start Guide"),
                      QStringLiteral("The Valgrind Quick Start Guide\nRunning your program under Memcheck: valgrind "
                                     "--leak-check=yes myprog arg1 arg2. Memcheck is the default tool."),
                      QStringLiteral("2026-10-01T09:00:00Z"))));
    // "Antialiased" here is the target for the "a letter doubled" row.
    QVERIFY(docs.insertScreenshot(
        1, screenshot(QStringLiteral("Fontconfig user documentation"),
                      QStringLiteral("fontconfig configures and customizes font access. Antialiased text and "
                                     "hinting live in fonts.conf."),
                      QStringLiteral("2026-10-02T09:00:00Z"))));
    QVERIFY(docs.insertScreenshot(1, screenshot(QStringLiteral("xsltproc manual"),
                                                QStringLiteral("xsltproc applies XSLT stylesheets to documents"),
                                                QStringLiteral("2026-10-03T09:00:00Z"))));
    // Gives "superuser" a home so that "superusr" has something to be corrected to.
    QVERIFY(docs.insertScreenshot(1, screenshot(QStringLiteral("Becoming the superuser"),
                                                QStringLiteral("Use sudo to run one command as the superuser."),
                                                QStringLiteral("2026-10-04T09:00:00Z"))));
    // The exact word seven times, deep in a long text.
    QStringList filler;
    // The 300 distinct filler words push the seven "process" mentions deep into a long text. The
    // forgiveness rows still expect "The process table", with the word once in its title, to come
    // first.
    for (int i = 0; i < 300; ++i)
        filler.append(QStringLiteral("filler%1").arg(i));
    // All screenshots here belong to account 1 and are dated in early October 2026.
    QVERIFY(docs.insertScreenshot(
        1, screenshot(QStringLiteral("Kernel notes"),
                      filler.join(u' ')
                          + QStringLiteral(" Every process has an id. A process starts, a process waits, a process "
                                           "ends. The scheduler picks a process; a process may fork another process."),
                      QStringLiteral("2026-10-05T09:00:00Z"))));
    // Newer than the page with C++ in its title, each naming it once in a
    // sidebar among words of one letter.
    for (int i = 0; i < 14; ++i)
        QVERIFY(docs.insertScreenshot(
            1, screenshot(QStringLiteral("Style guide part %1").arg(i),
                          QStringLiteral("Languages: C, C++, Rust, Go\nStyle guide part %1\nA b c d e f g: the C "
                                         "rules say c and C again, c for c, C for C.")
                              .arg(i),
                          QStringLiteral("2026-11-%1T09:00:00Z").arg(i + 10))));
    // The C++ visit is dated 2026-10-06, older than the fourteen style guides dated 2026-11-10
    // through 2026-11-23. Ranking by recency alone would therefore put the guides first.
    QList<VisitRecord> visits{
        visit(QStringLiteral("Learn C++ templates"), QStringLiteral("https://learn.example/cpp"),
              QStringLiteral("2026-10-06T09:00:00.000Z")),
        // The exact word once in a title; a longer word only starts with it.
        visit(QStringLiteral("The process table"), QStringLiteral("https://os.example/table"),
              QStringLiteral("2026-10-07T09:00:00.000Z")),
        visit(QStringLiteral("Processor"), QStringLiteral("https://cpu.example/p"),
              QStringLiteral("2026-10-08T09:00:00.000Z")),
        // Side by side in the oldest; far apart in the six after it.
        visit(QStringLiteral("Newer supported kernels for long-term releases"),
              QStringLiteral("https://kernel.example/lts"), QStringLiteral("2026-09-01T09:00:00.000Z")),
    };
    // The six board visits fall on 2026-10-10 through 2026-10-15, all newer than the kernels visit
    // of 2026-09-01. Only the words standing side by side can put the kernels visit first.
    for (int i = 0; i < 6; ++i)
        visits.append(visit(QStringLiteral("Supported boards %1 newer").arg(i),
                            QStringLiteral("https://boards.example/%1").arg(i),
                            QStringLiteral("2026-10-1%1T09:00:00.000Z").arg(i)));
    QVERIFY(docs.upsertVisits(1, QStringLiteral("laptop"), visits));

    // The filter archive: six halvest items that differ by kind, site, date, device and browser.
    m_filters = open(QStringLiteral("filters"));
    QVERIFY(m_filters);
    Storage &filters = *m_filters;
    // Sits on github.com itself, taken on the default laptop with Firefox on 2026-11-20, the
    // oldest of the six.
    QVERIFY(filters.insertScreenshot(
        1, screenshot(QStringLiteral("Halvest issue tracker"), QStringLiteral("halvest issues"),
                      QStringLiteral("2026-11-20T10:00:00Z"), {QStringLiteral("https://github.com/halvest/issues")})));
    // A github.com subdomain, and the only item from the phone, so it is the single answer for
    // device:phone.
    QVERIFY(filters.insertScreenshot(
        1, screenshot(QStringLiteral("Halvest gist snippet"), QStringLiteral("halvest gist"),
                      QStringLiteral("2026-12-05T10:00:00Z"), {QStringLiteral("https://gist.github.com/x/1")},
                      QStringLiteral("phone"), QStringLiteral("Chromium"))));
    // A host that merely ends in "github.com" must fall outside site:github.com.
    QVERIFY(filters.insertScreenshot(
        1, screenshot(QStringLiteral("Halvest lookalike"), QStringLiteral("halvest lookalike"),
                      QStringLiteral("2026-12-10T10:00:00Z"), {QStringLiteral("https://notgithub.com/halvest")})));
    QVERIFY(filters.upsertVisits(
        1, QStringLiteral("laptop"),
        {visit(QStringLiteral("Halvest on GitHub"), QStringLiteral("https://github.com/halvest"),
               QStringLiteral("2026-12-02T10:00:00.000Z"))}));
    // Two Chrome visits from the desktop. The mirror has github.com only in its path and must not
    // match site:, while the docs page carries a port and a query string yet must match.
    QVERIFY(filters.upsertVisits(
        1, QStringLiteral("desktop"),
        {visit(QStringLiteral("Halvest mirror of github.com"), QStringLiteral("https://mirror.example/github.com/"),
               QStringLiteral("2026-12-03T10:00:00.000Z"), QStringLiteral("chrome")),
         visit(QStringLiteral("Halvest GitHub docs"), QStringLiteral("https://docs.github.com:443/en?q=halvest"),
               QStringLiteral("2026-12-11T10:00:00.000Z"), QStringLiteral("chrome"))}));
}

// Each query's first result and, where it says so, what it was corrected to
// and a title that must rank below the first.
void TestSearchForgiving::forgivenessCases_data()
{
    QTest::addColumn<QString>("query");
    // An absent "corrected" reads back as an empty string, so these rows compare equal to the
    // empty column.
    QTest::addColumn<QString>("corrected"); // empty: searched as typed
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("below");

    const QString valgrind = QStringLiteral("The Valgrind Quick Start Guide");
    const QString fontconfig = QStringLiteral("Fontconfig user documentation");
    QTest::newRow("a letter left out") << "valgrnd"
                                       << "valgrind" << valgrind << QString();
    QTest::newRow("a letter left out, long word") << "fontconfg"
                                                  << "fontconfig" << fontconfig << QString();
    QTest::newRow("letters left out") << "xsltprc"
                                      << "xsltproc" << QStringLiteral("xsltproc manual") << QString();
    QTest::newRow("one of several words") << "memchek valgrind"
                                          << "memcheck valgrind" << valgrind << QString();
    QTest::newRow("superusr") << "superusr"
                              << "superuser" << QStringLiteral("Becoming the superuser") << QString();
    QTest::newRow("a letter doubled") << "antialiassed"
                                      << "antialiased" << fontconfig << QString();
    // "run" meets "Running" in the valgrind text, so no correction is offered.
    QTest::newRow("another form of a word") << "run valgrind memcheck" << QString() << valgrind << QString();
    QTest::newRow("a word the archive holds is left alone") << "valgrind" << QString() << valgrind << QString();
    // A prefix of a held word counts as a word still being typed, so it is matched rather than
    // rewritten.
    QTest::newRow("a word being typed is completed, not corrected") << "valgr" << QString() << valgrind << QString();
    QTest::newRow("words side by side before words far apart")
        << "newer supported" << QString() << QStringLiteral("Newer supported kernels for long-term releases")
        << QStringLiteral("Supported boards 5 newer");
    QTest::newRow("the exact word before a longer word it starts")
        << "process" << QString() << QStringLiteral("The process table") << QStringLiteral("Processor");
    QTest::newRow("a title naming C++ before sidebars mentioning it")
        << "C++" << QString() << QStringLiteral("Learn C++ templates") << QStringLiteral("Style guide part 13");
}

void TestSearchForgiving::forgivenessCases()
{
    QFETCH(QString, query);
    QFETCH(QString, corrected);
    QFETCH(QString, first);
    QFETCH(QString, below);
    // Every row searches account 1, which owns all of the docs archive.
    const QJsonObject answer = search(*m_docs, 1, query);
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
    QCOMPARE(answer.value(QStringLiteral("corrected")).toString(), corrected);
    const QStringList ranked = titles(answer);
    // On failure the whole ranking is printed to show where the expected title landed.
    QVERIFY2(!ranked.isEmpty() && ranked.first() == first, qPrintable(ranked.join(QStringLiteral(" | "))));
    // indexOf returns -1 when the title is missing, so this demands both that the title is found
    // and that it ranks below the first.
    if (!below.isEmpty())
        QVERIFY2(ranked.indexOf(below) > 0, qPrintable(ranked.join(QStringLiteral(" | "))));
}

void TestSearchForgiving::theExactQueryIsOneClickAway()
{
    // With exact set, "valgrnd" is searched as typed, finds nothing and reports no correction.
    const QJsonObject exact = search(*m_docs, 1, QStringLiteral("valgrnd"), {}, true);
    QVERIFY(!exact.contains(QStringLiteral("corrected")));
    QVERIFY(titles(exact).isEmpty());
    // A word near nothing held is not "corrected" into something unrelated,
    // though held words start with its letter ("kernel").
    const QJsonObject nothing = search(*m_docs, 1, QStringLiteral("kqxzwv"));
    QVERIFY(!nothing.contains(QStringLiteral("corrected")));
    QVERIFY(titles(nothing).isEmpty());
}

void TestSearchForgiving::correctionsKeepToTheirAccountAndForgetDeletedWords()
{
    // A storage of its own, so that deletions here leave the shared archives untouched.
    std::unique_ptr<Storage> storage = open(QStringLiteral("accounts"));
    QVERIFY(storage);
    QString error;
    // ensure yields the account for "bea", creating it when needed; its id differs from account 1.
    AccountStore accounts(*storage);
    const auto bea = accounts.ensure(QStringLiteral("bea"), &error);
    QVERIFY2(bea, qPrintable(error));
    QVERIFY(storage->insertScreenshot(1, screenshot(QStringLiteral("Hangar"), QStringLiteral("airship hangar tour"),
                                                    QStringLiteral("2026-10-01T09:00:00Z"))));
    const auto secret = storage->insertScreenshot(
        bea->id, screenshot(QStringLiteral("Zeppelin museum"), QStringLiteral("zeppelin museum friedrichshafen"),
                            QStringLiteral("2026-10-01T09:00:00Z")));
    QVERIFY(secret);

    // Another account's word is never offered, nor counted in topic weights.
    QVERIFY(!search(*storage, 1, QStringLiteral("zeppelinn")).contains(QStringLiteral("corrected")));
    QCOMPARE(search(*storage, bea->id, QStringLiteral("zeppelinn")).value(QStringLiteral("corrected")).toString(),
             QStringLiteral("zeppelin"));
    // Account 1's corpus counts zero documents for the word, so other accounts' items stay out of
    // its topic weights.
    QCOMPARE(ArchiveWordCorpus(*storage, 1).documentFrequencies({QStringLiteral("zeppelin")}).value(
                 QStringLiteral("zeppelin")),
             0);
    // The accented spelling is still counted against bea's one document, and the count is returned
    // under the key exactly as it was asked.
    QCOMPARE(ArchiveWordCorpus(*storage, bea->id).documentFrequencies({QStringLiteral("Zeppélin")}).value(
                 QStringLiteral("Zeppélin")),
             1);
    // Bea owns one screenshot and no visits at this point, so her corpus counts one document.
    QCOMPARE(ArchiveWordCorpus(*storage, bea->id).documentCount(), 1);

    // A visit's new title replaces its old words.
    QVERIFY(storage->upsertVisits(bea->id, QStringLiteral("laptop"),
                                  {visit(QStringLiteral("Heron colony"), QStringLiteral("https://birds.example/1"),
                                         QStringLiteral("2026-10-01T09:00:00.000Z"))}));
    QCOMPARE(heldWords(*storage, QStringLiteral("heron")), 1);
    // The same URL upserted with a new title updates the existing visit. "heron" must then vanish
    // and "egret" appear, each counted once.
    QVERIFY(storage->upsertVisits(bea->id, QStringLiteral("laptop"),
                                  {visit(QStringLiteral("Egret colony"), QStringLiteral("https://birds.example/1"),
                                         QStringLiteral("2026-10-02T09:00:00.000Z"))}));
    QCOMPARE(heldWords(*storage, QStringLiteral("heron")), 0);
    QCOMPARE(heldWords(*storage, QStringLiteral("egret")), 1);

    // Deleted items take their words with them; removing the account takes
    // the rest.
    storage->withConnection([&](Database &db) {
        // The row is removed with plain SQL rather than through Storage, so the checks below
        // expect the word table to follow deletions made directly in the database.
        SqlStatement remove(db, "DELETE FROM screenshots WHERE id = ?1");
        remove.bind(1, secret->id);
        return remove.exec();
    });
    QCOMPARE(heldWords(*storage, QStringLiteral("zeppelin")), 0);
    QVERIFY(!search(*storage, bea->id, QStringLiteral("zeppelinn")).contains(QStringLiteral("corrected")));
    // "colony" survives because bea's visit, now titled "Egret colony", still holds it.
    QCOMPARE(heldWords(*storage, QStringLiteral("colony")), 1);
    storage->withConnection([&](Database &db) {
        // Removing the account removes its remaining words as well, but account 1's "airship" must
        // remain.
        SqlStatement remove(db, "DELETE FROM accounts WHERE id = ?1");
        remove.bind(1, bea->id);
        return remove.exec();
    });
    QCOMPARE(heldWords(*storage, QStringLiteral("colony")), 0);
    QCOMPARE(heldWords(*storage, QStringLiteral("airship")), 1);
}

void TestSearchForgiving::anUpgradedArchiveLearnsItsWords()
{
    // An archive from before the words were kept, opened by this version.
    const QString database = TestBackend::freshDatabase();
    // Keeps only the first five schema steps for each owner on both backends, which stands in for
    // an archive created before word rows were kept.
    QList<SchemaSteps> before = serviceSchema();
    for (SchemaSteps &owner : before) {
        owner.sqlite = owner.sqlite.mid(0, 5);
        owner.postgres = owner.postgres.mid(0, 5);
    }
    QString error;
    {
        auto old = Storage::open(StorageLocation{m_dir.filePath(QStringLiteral("upgrade")), database, {}}, before,
                                 &error);
        QVERIFY2(old, qPrintable(error));
        QVERIFY(old->insertScreenshot(1, screenshot(QStringLiteral("Zeppelin museum"), QStringLiteral("zeppelin"),
                                                    QStringLiteral("2026-10-01T09:00:00Z"))));
    }
    std::unique_ptr<Storage> upgraded = open(QStringLiteral("upgrade"), database);
    QVERIFY(upgraded);
    // The correction can only succeed if opening with the full schema filled the word table from
    // rows already stored.
    QCOMPARE(search(*upgraded, 1, QStringLiteral("zepelin")).value(QStringLiteral("corrected")).toString(),
             QStringLiteral("zeppelin"));
}

// The titles found, in order when the query has no words to rank by, else
// sorted; or the start of the message a bad filter gets.
void TestSearchForgiving::filterCases_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<Parameters>("parameters");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("error");

    const QString tracker = QStringLiteral("Halvest issue tracker");
    const QString gist = QStringLiteral("Halvest gist snippet");
    const QString lookalike = QStringLiteral("Halvest lookalike");
    const QString home = QStringLiteral("Halvest on GitHub");
    const QString mirror = QStringLiteral("Halvest mirror of github.com");
    const QString docs = QStringLiteral("Halvest GitHub docs");
    const QHash<QString, QString> none;
    // Names the three screenshots: gist, tracker and lookalike.
    QTest::newRow("screenshots only") << "halvest type:screenshot" << none
                                      << QStringList{gist, tracker, lookalike} << QString();
    QTest::newRow("visits only, as a parameter")
        << "halvest" << QHash<QString, QString>{{QStringLiteral("type"), QStringLiteral("visit")}}
        << QStringList{docs, mirror, home} << QString();
    // Expected titles are the two github.com items and its docs. and gist. subdomains; the
    // lookalike host and the mirror path are left out.
    QTest::newRow("a site and its subdomains, not a lookalike or a path")
        << "halvest site:github.com" << none << QStringList{docs, gist, tracker, home} << QString();
    QTest::newRow("a site pasted as an address") << "halvest site:https://www.github.com/x" << none
                                                 << QStringList{docs, gist, tracker, home} << QString();
    // With no words to rank by, order is newest first: docs on 12-11, gist on 12-05, home on
    // 12-02, tracker on 11-20.
    QTest::newRow("a filter alone lists the newest first")
        << "site:github.com" << none << QStringList{docs, gist, home, tracker} << QString();
    // Between 2026-12-01 and 2026-12-06 fall gist (12-05), mirror (12-03) and home (12-02), while
    // docs (12-11) lies outside.
    QTest::newRow("a span of days") << "halvest after:2026-12-01 before:2026-12-06" << none
                                    << QStringList{gist, home, mirror} << QString();
    // The lookalike, taken at exactly the given instant, is included, so the bound is inclusive,
    // and docs at 12-11 follows it.
    QTest::newRow("an instant as a parameter")
        << "halvest" << QHash<QString, QString>{{QStringLiteral("after"), QStringLiteral("2026-12-10T10:00:00Z")}}
        << QStringList{docs, lookalike} << QString();
    QTest::newRow("a device") << "halvest device:phone" << none << QStringList{gist} << QString();
    QTest::newRow("a browser") << "halvest browser:chrome" << none << QStringList{docs, mirror} << QString();
    // The quoted text is taken as a single device value that matches nothing, giving an empty list
    // and no error.
    QTest::newRow("a quoted value is one value, never SQL")
        << "halvest device:\"x' OR '1'='1\"" << none << QStringList{} << QString();
    // For the error rows only the prefix naming the faulty filter is compared.
    QTest::newRow("an unknown kind") << "halvest type:video" << none << QStringList{} << "type:";
    QTest::newRow("an impossible date") << "after:2026-13-45" << none << QStringList{} << "after:";
    QTest::newRow("a span that ends before it starts")
        << "halvest after:2026-12-10 before:2026-12-01" << none << QStringList{} << "after:";
    QTest::newRow("a site that is no host name") << "site:x'--" << none << QStringList{} << "site:";
}

void TestSearchForgiving::filterCases()
{
    QFETCH(QString, query);
    QFETCH(Parameters, parameters);
    QFETCH(QStringList, expected);
    QFETCH(QString, error);
    const QJsonObject answer = search(*m_filters, 1, query, parameters);
    // Error rows must flag the answer invalid and start the message with the filter's name, and no
    // results are checked for them.
    if (!error.isEmpty()) {
        QVERIFY(answer.value(QStringLiteral("invalid")).toBool());
        QVERIFY2(answer.value(QStringLiteral("error")).toString().startsWith(error),
                 qPrintable(answer.value(QStringLiteral("error")).toString()));
        return;
    }
    QVERIFY2(!answer.contains(QStringLiteral("error")), qPrintable(answer.value(QStringLiteral("error")).toString()));
    QStringList found = titles(answer);
    // Only filter-alone queries lack "halvest", and only those have a fixed newest-first order to
    // compare. The other rows compare as sorted sets.
    const bool listing = !query.contains(QLatin1String("halvest"));
    if (!listing) {
        found.sort();
        expected.sort();
    }
    QCOMPARE(found, expected);
}

void TestSearchForgiving::onePagesScreenshotsAndVisitsAreOneResult()
{
    std::unique_ptr<Storage> storage = open(QStringLiteral("pages"));
    QVERIFY(storage);
    const QString page = QStringLiteral("https://valgrind.org/docs/manual/quick-start.html");
    // One page taken in light and dark, at two scales.
    QList<qint64> shots;
    // Odd i adds "(dark)" to the text, and the shots are dated 10-01 through 10-04 with the page
    // URL attached. Each has its own hash, so four records are stored.
    for (int i = 0; i < 4; ++i) {
        const auto stored = storage->insertScreenshot(
            1, screenshot(QStringLiteral("The Valgrind Quick Start Guide"),
                          QStringLiteral("The Valgrind Quick Start Guide %1\nTo use valgrind, compile your program")
                              .arg(i % 2 ? QStringLiteral("(dark)") : QString()),
                          QStringLiteral("2026-10-0%1T09:00:00Z").arg(i + 1), {page}));
        QVERIFY(stored);
        shots.append(stored->id);
    }
    // The second visit differs only by a utm_source parameter, yet must join the same page. Its
    // count of 5 plus 3 gives the 8 checked below.
    QVERIFY(storage->upsertVisits(1, QStringLiteral("laptop"),
                                  {visit(QStringLiteral("Valgrind: quick start"), page,
                                         QStringLiteral("2026-10-02T10:00:00.000Z"), QStringLiteral("firefox"), 3),
                                   visit(QStringLiteral("Valgrind: quick start"), page + QStringLiteral("?utm_source=x"),
                                         QStringLiteral("2026-10-03T10:00:00.000Z"), QStringLiteral("firefox"), 5)}));
    // No address read: two screenshots are one page by their heading, a
    // third with another heading is a page of its own.
    for (const QString &heading : {QStringLiteral("Memcheck manual"), QStringLiteral("Memcheck  manual"),
                                   QStringLiteral("Cachegrind manual")})
        QVERIFY(storage->insertScreenshot(1, screenshot(heading, heading + QStringLiteral(" for valgrind users"),
                                                        QStringLiteral("2026-10-05T09:00:00Z"))));

    const QJsonArray results = search(*storage, 1, QStringLiteral("valgrind")).value(QStringLiteral("results")).toArray();
    QJsonObject quickStart;
    QStringList seen;
    for (const auto &value : results) {
        const QJsonObject result = value.toObject();
        seen.append(result.value(QStringLiteral("title")).toString());
        // Matching by prefix also catches the URL carrying the tracking parameter, so a second
        // copy of the page would trip the check below.
        if (result.value(QStringLiteral("url")).toString().startsWith(page)) {
            QVERIFY2(quickStart.isEmpty(), "the page came back twice");
            quickStart = result;
        }
    }
    QCOMPARE(results.size(), 3);
    QCOMPARE(quickStart.value(QStringLiteral("kind")).toString(), QStringLiteral("screenshot"));
    // The last shot inserted is dated 10-04, the newest of the four, and it stands for the page.
    QCOMPARE(quickStart.value(QStringLiteral("id")).toInteger(), shots.last()); // the newest is its picture
    QCOMPARE(quickStart.value(QStringLiteral("screenshot_count")).toInt(), 4);
    // Two visit rows and 3 + 5 = 8 visits are folded into the one result.
    QCOMPARE(quickStart.value(QStringLiteral("count")).toInt(), 2);
    QCOMPARE(quickStart.value(QStringLiteral("visit_count")).toInt(), 8);
    QList<qint64> listed;
    for (const auto &shot : quickStart.value(QStringLiteral("screenshots")).toArray())
        listed.append(shot.toObject().value(QStringLiteral("id")).toInteger());
    // The screenshots are listed newest first, the reverse of their insertion order.
    QCOMPARE(listed, (QList<qint64>{shots[3], shots[2], shots[1], shots[0]}));
    QCOMPARE(quickStart.value(QStringLiteral("visits")).toArray().size(), 2);
    QVERIFY2(seen.contains(QStringLiteral("Cachegrind manual")), qPrintable(seen.join(u'|')));
}

HALVEST_TEST_MAIN_BOTH_BACKENDS(TestSearchForgiving, QGuiApplication)
#include "test_search_forgiving.moc"
