/*
 * Checks that memories an account takes back disappear, whether through a delete, an applied rule
 * or a retention setting. `init` starts a fresh server and creates two accounts, A and B. It gives
 * A two screenshots (one old, one recent) and three visits, then confirms through `seen()` that
 * all of them show. Each test then acts through the HTTP routes and calls `seen()` again. `seen()`
 * probes search, overview, the list and item routes, and A's account counts. `databaseBytes()`
 * lets the SQLite runs look for deleted words in the raw database and write-ahead log files.
 */
#include "test_server_support.h"

#include "TestPostgres.h"
#include "core/common/IsoDate.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "server/RetentionTimer.h"
#include "server/ServerContext.h"
#include "storage/db/Database.h"
#include "storage/tables/RetentionSettings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace {

// Appended with `+` to cookie or bearer headers for every request that sends a JSON body.
const TestServer::Headers kJson{{"Content-Type", "application/json"}};
const QString kBankPage = QStringLiteral("https://www.bank.example/statement?utm_source=mail");
// Old enough for a 30-day retention setting to take it; `recent()` items are ten days old and
// stay.
const QString kOldDate = QStringLiteral("2020-03-01T09:00:00Z");

// Returns the multipart content type, which carries the boundary, together with the body; the
// `taken_at` field is sent only when a time is given.
QPair<QByteArray, QByteArray> uploadForm(const QByteArray &image, const QString &takenAt = {})
{
    MultipartWriter writer(MultipartWriter::newBoundary());
    writer.appendFile(QStringLiteral("file"), QStringLiteral("shot.png"), detectMimeType(image).mimeType, image);
    writer.appendLineBreak();
    writer.appendField(QStringLiteral("source_device"), QStringLiteral("Desk"));
    if (!takenAt.isEmpty()) {
        writer.appendField(QStringLiteral("taken_at"), takenAt);
    }
    writer.appendClosing();
    return {writer.contentType(), writer.body()};
}

// One browser history entry in the shape posted to `/api/memories/history`, with a visit count of
// 1.
QJsonObject visit(const QString &profile, const QString &url, const QString &title, const QString &when)
{
    return {{QStringLiteral("browser"), QStringLiteral("chrome")},
            {QStringLiteral("profile_dir"), profile},
            {QStringLiteral("url"), url},
            {QStringLiteral("title"), title},
            {QStringLiteral("visit_count"), 1},
            {QStringLiteral("last_visit_at"), when}};
}

QByteArray historyJson(const QString &device, const QJsonArray &visits)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("device_id"), device}, {QStringLiteral("visits"), visits}})
        .toJson(QJsonDocument::Compact);
}

QByteArray jsonBody(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Within a month, and older than a day.
QString recent()
{
    // Ten days back, formatted to whole seconds: it survives 30-day retention but not a 1-day
    // setting, as `everythingAsksTwice` needs.
    return IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc().addDays(-10));
}

} // namespace

// Taking memories back: whatever deletes them (a delete, a rule applied,
// the retention setting), they are gone from every read route and, on
// SQLite, from the database's files; what arrives under a rule is not kept;
// another account can neither delete nor see them.
class TestServerForget : public QObject
{
    Q_OBJECT

private:
    // Both credentials for one account: the token for bearer API routes, the cookie for dashboard
    // routes.
    struct Person
    {
        QByteArray token;
        QByteArray cookie;
    };

    std::unique_ptr<TestServer> m_server;
    Person m_a;
    Person m_b;
    QByteArray m_secretImage; // text "Marmalade ledger", with an address on the bank's site
    // Ids returned by `upload`; 0 means the reply carried no id.
    qint64 m_secret = 0;
    qint64 m_kept = 0;

    // With `change`, an Origin equal to the server's own base URL is added, as state-changing
    // dashboard requests need; a foreign Origin gets 403 in `forgottenEverywhere`.
    TestServer::Headers browser(const Person &p, bool change = false) const
    {
        TestServer::Headers headers{{"Cookie", p.cookie}};
        if (change)
            headers.append({"Origin", m_server->baseUrl()});
        return headers;
    }

    // Creates credentials straight through the server context, without any sign-in route; the
    // optional results are dereferenced unchecked.
    Person person(const QString &name)
    {
        ServerContext &c = m_server->context();
        QString error;
        const auto account = c.accounts.ensure(name, &error);
        Person p;
        p.token = c.tokens.issue(account->id, QStringLiteral("test"))->toLatin1();
        p.cookie = "hv_session=" + *c.sessions.create(account->id, QStringLiteral("test"));
        return p;
    }

    // The id comes back as a JSON string and is parsed to a number, so a reply without an id
    // yields 0; `rulesApplyOnArrival` relies on this for a refused screenshot. A non-200 reply
    // only logs a warning, leaving the caller to check the id.
    qint64 upload(const Person &p, const QByteArray &image, const QString &takenAt = {},
                  QString *status = nullptr)
    {
        const auto [type, body] = uploadForm(image, takenAt);
        const auto reply = m_server->send("POST", QStringLiteral("/api/screenshots"), body,
                                          m_server->bearer(p.token) + TestServer::Headers{{"Content-Type", type}});
        if (reply.status != 200)
            qWarning("upload: %d %s", reply.status, reply.body.constData());
        if (status)
            *status = reply.json().value(QStringLiteral("status")).toString();
        return reply.json().value(QStringLiteral("id")).toString().toLongLong();
    }

    // Returns the reply as JSON, whose `inserted` and `skipped` counts the tests compare.
    QJsonObject sendHistory(const Person &p, const QString &device, const QJsonArray &visits)
    {
        const auto reply = m_server->send("POST", QStringLiteral("/api/memories/history"),
                                          historyJson(device, visits), m_server->bearer(p.token) + kJson);
        return reply.json();
    }

    // What every read route shows of A's archive, as text to look for.
    struct Seen
    {
        bool secretShot = false; // the screenshot, by its id or its words
        bool keptShot = false;
        bool bankVisits = false;
        bool otherVisit = false;
        int screenshots = 0;
        int visits = 0;
    };

    // A flag turns true as soon as any probed body contains its text, so a single leak on any
    // route is enough to count an item as seen.
    Seen seen()
    {
        Seen s;
        const auto get = [&](const QString &path) { return m_server->send("GET", path, {}, browser(m_a)); };
        const auto has = [](const QByteArray &body, const char *text) { return body.contains(text); };
        for (const QString &path : {QStringLiteral("/dashboard/api/search?q=marmalade"),
                                    QStringLiteral("/dashboard/api/search?q=statement"),
                                    QStringLiteral("/dashboard/api/search?q=lantern"),
                                    QStringLiteral("/dashboard/api/search?q=gazette"),
                                    QStringLiteral("/dashboard/api/overview"),
                                    QStringLiteral("/dashboard/api/screenshots?page=0"),
                                    QStringLiteral("/dashboard/api/visits?page=0")}) {
            QByteArray body = get(path).body;
            // A search answer repeats its query: only its results count.
            if (path.contains(QLatin1String("search?")))
                body = QJsonDocument(QJsonDocument::fromJson(body).object().value(QStringLiteral("results")).toArray())
                           .toJson(QJsonDocument::Compact);
            // The first letter is left off so that both "Marmalade" and "marmalade" match,
            // whatever case a route returns.
            s.secretShot = s.secretShot || has(body, "armalade");
            s.keptShot = s.keptShot || has(body, "antern");
            s.bankVisits = s.bankVisits || has(body, "bank.example/statement");
            s.otherVisit = s.otherVisit || has(body, "gazette");
        }
        // Anything other than 404 on the secret screenshot's detail, image or thumbnail counts as
        // still present, so a 403 or 500 would fail a deletion check too.
        for (const QString &route : {QStringLiteral(""), QStringLiteral("/image"), QStringLiteral("/thumbnail")}) {
            const int status = get(QStringLiteral("/dashboard/api/screenshots/%1%2").arg(m_secret).arg(route)).status;
            s.secretShot = s.secretShot || status != 404;
        }
        // The counts come from the account route with the bearer token, apart from the dashboard's
        // reads.
        const QJsonObject me
            = m_server->send("GET", QStringLiteral("/api/account"), {}, m_server->bearer(m_a.token)).json();
        s.screenshots = me.value(QStringLiteral("screenshots")).toInt();
        s.visits = me.value(QStringLiteral("visits")).toInt();
        return s;
    }

    // Reads the SQLite database file and its "-wal" log, skipping any that cannot be opened, and
    // lowercases the bytes so one lowercase search matches words stored in any case.
    QByteArray databaseBytes()
    {
        QByteArray bytes;
        const QString database = m_server->context().storage->databasePath();
        for (const QString &path : {database, database + QStringLiteral("-wal")}) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes += file.readAll();
        }
        return bytes.toLower();
    }

private Q_SLOTS:
    // Runs before every test function and data row, so each starts from A with two screenshots and
    // three visits, and B with nothing.
    void init()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->isRunning());
        m_a = person(QStringLiteral("ada"));
        m_b = person(QStringLiteral("bea"));
        m_secretImage = renderScreenshot(
            {QStringLiteral("Marmalade ledger"), QStringLiteral("https://secure.bank.example/login")}, QSize(1100, 300));
        // The secret shot is dated in 2020 so retention takes it, while the lantern shot is recent
        // and must survive every case.
        m_secret = upload(m_a, m_secretImage, kOldDate);
        m_kept = upload(m_a, renderScreenshot({QStringLiteral("Harbour lantern")}, QSize(900, 300)), recent());
        QVERIFY(m_secret > 0 && m_kept > 0);
        // One page from two devices and profiles, written two ways.
        QCOMPARE(sendHistory(m_a, QStringLiteral("Desk"),
                             {visit(QStringLiteral("Default"), kBankPage, QStringLiteral("Statement of account"),
                                    kOldDate),
                              visit(QStringLiteral("Default"), QStringLiteral("https://news.example/gazette"),
                                    QStringLiteral("Morning gazette"), recent())})
                     .value(QStringLiteral("inserted"))
                     .toInt(),
                 2);
        // The same statement page, written differently from another device and profile, is
        // inserted as a separate visit, so A has 3 visits in all.
        QCOMPARE(sendHistory(m_a, QStringLiteral("Laptop"),
                             {visit(QStringLiteral("Work"), QStringLiteral("http://bank.example/statement/"),
                                    QStringLiteral("Statement of account"), kOldDate)})
                     .value(QStringLiteral("inserted"))
                     .toInt(),
                 1);
        // Baseline: every flag set and the counts 2 and 3, which the later checks compare against.
        const Seen before = seen();
        QVERIFY(before.secretShot && before.keptShot && before.bankVisits && before.otherVisit);
        QCOMPARE(before.screenshots, 2);
        QCOMPARE(before.visits, 3);
    }

    // Dropping the server after each test means `init` rebuilds the archive for the next one.
    void cleanup() { m_server.reset(); }

    // Each way of taking memories back, and what it takes.
    void forgottenEverywhere_data()
    {
        // A row's expectations: `dashboard` picks cookie-plus-Origin headers over a bearer token;
        // `shotGone` and `visitsGone` say whether the secret shot and the two bank visits must go.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path"); // %1: the secret screenshot's id, %2: the bank page
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("dashboard");
        QTest::addColumn<bool>("shotGone");
        QTest::addColumn<bool>("visitsGone");
        QTest::newRow("screenshot, API") << QByteArray("DELETE") << QStringLiteral("/api/memories/screenshots/%1")
                                         << QByteArray() << false << true << false;
        QTest::newRow("screenshot, dashboard") << QByteArray("DELETE") << QStringLiteral("/dashboard/api/screenshots/%1")
                                               << QByteArray() << true << true << false;
        QTest::newRow("page, API") << QByteArray("DELETE") << QStringLiteral("/api/memories/pages?url=%2")
                                   << QByteArray() << false << false << true;
        QTest::newRow("page, dashboard") << QByteArray("DELETE") << QStringLiteral("/dashboard/api/pages?url=%2")
                                         << QByteArray() << true << false << true;
        // Mixed case, scheme and slash are given; both bank visits go, and so does the secret
        // shot, whose image shows a bank.example address.
        QTest::newRow("site rule applied")
            << QByteArray("POST") << QStringLiteral("/dashboard/api/rules")
            << jsonBody({{"kind", "site"}, {"value", "https://Bank.Example/"}, {"apply", true}}) << true << true << true;
        // The word only appears in the secret shot's text; the bank visits' titles lack it, so
        // they stay.
        QTest::newRow("word rule applied")
            << QByteArray("POST") << QStringLiteral("/dashboard/api/rules")
            << jsonBody({{"kind", "word"}, {"value", "MARMALADE"}, {"apply", true}}) << true << true << false;
        // 30 days takes everything dated 2020 (the secret shot and both bank visits) and spares
        // the ten-day-old items.
        QTest::newRow("retention")
            << QByteArray("POST") << QStringLiteral("/dashboard/api/retention")
            << jsonBody({{"screenshot_days", 30}, {"visit_days", 30}}) << true << true << true;
    }

    void forgottenEverywhere()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, dashboard);
        QFETCH(bool, shotGone);
        QFETCH(bool, visitsGone);
        // `replace` is used rather than `arg` because `arg` fills the lowest-numbered marker
        // present, so a path with only `%2` would receive the id. The bank page is percent-encoded
        // so its `?`, `=` and `/` stay inside the url parameter.
        const QString target = QString(path)
                                   .replace(QLatin1String("%1"), QString::number(m_secret))
                                   .replace(QLatin1String("%2"), QString::fromLatin1(QUrl::toPercentEncoding(kBankPage)));
        // Headers for person `p` as this row's route expects: cookie with own Origin for dashboard
        // rows, bearer token otherwise.
        const auto as = [&](const Person &p) {
            return dashboard ? browser(p, true) + kJson : m_server->bearer(p.token) + kJson;
        };

        // Another account can neither delete A's items nor tell they exist;
        // from another site nothing is changed.
        const auto foreign = m_server->send(method, target, body, as(m_b));
        QVERIFY2(foreign.status == 404 || foreign.status == 200, foreign.body.constData());
        if (dashboard) {
            // A's own cookie, but with a foreign Origin, must be refused before anything changes.
            const auto crossSite = m_server->send(method, target, body,
                                                  {{"Cookie", m_a.cookie}, {"Origin", "https://evil.example"}});
            QCOMPARE(crossSite.status, 403);
        }
        const Seen untouched = seen();
        QCOMPARE(untouched.screenshots, 2);
        QCOMPARE(untouched.visits, 3);

        const auto done = m_server->send(method, target, body, as(m_a));
        QVERIFY2(done.status == 200, done.body.constData());
        const Seen after = seen();
        QCOMPARE(after.secretShot, !shotGone);
        QCOMPARE(after.bankVisits, !visitsGone);
        QVERIFY(after.keptShot);
        QVERIFY(after.otherVisit);
        QCOMPARE(after.screenshots, shotGone ? 1 : 2);
        QCOMPARE(after.visits, visitsGone ? 1 : 3);

        // Stored images and their analyses are keyed by the hex SHA-256 of the image bytes, so
        // both must be gone for the deleted shot.
        if (shotGone) {
            const QString sha = QString::fromLatin1(
                QCryptographicHash::hash(m_secretImage, QCryptographicHash::Sha256).toHex());
            QVERIFY(!QFile::exists(m_server->context().storage->storedImagePath(sha, QStringLiteral("image/png"))));
            QVERIFY(!m_server->context().storage->analysis(sha));
        }
        // Deleting what is gone is a missing item, as another account's is.
        if (!dashboard || method == "DELETE") {
            const auto again = m_server->send(method, target, body, as(m_a));
            QCOMPARE(again.status, 404);
            QCOMPARE(again.body, foreign.body);
        }
    }

    // The words of a deleted screenshot are not left in the database file
    // nor in its write-ahead log.
    void wordsLeaveTheFiles()
    {
        // On PostgreSQL `databasePath` files say nothing about deleted rows, so the file check
        // applies to SQLite only.
        if (m_server->context().storage->isPostgres())
            QSKIP("PostgreSQL's files are its server's; its rows are deleted");
        // Proves the word was in the files to begin with, so its absence later means it was
        // removed.
        QVERIFY(databaseBytes().contains("marmalade"));
        const auto done = m_server->send("DELETE", QStringLiteral("/api/memories/screenshots/%1").arg(m_secret), {},
                                         m_server->bearer(m_a.token));
        QCOMPARE(done.status, 200);
        const QByteArray bytes = databaseBytes();
        // The lantern shot's word remaining shows the files were read and still hold data.
        QVERIFY(bytes.contains("lantern"));
        QVERIFY(!bytes.contains("marmalade"));
        QVERIFY(!bytes.contains("ledger"));
    }

    // Under the rules, what arrives is not kept: visits are counted as
    // skipped, a screenshot is answered as stored and nothing of it stays.
    void rulesApplyOnArrival()
    {
        // Rules are added without `apply`, so the existing archive stays and only new arrivals are
        // tested.
        for (const auto &[kind, value] : {qMakePair("site", "Bank.Example"), qMakePair("word", "Marmalade")}) {
            const auto added = m_server->send("POST", QStringLiteral("/dashboard/api/rules"),
                                              jsonBody({{"kind", kind}, {"value", value}}), browser(m_a, true) + kJson);
            QCOMPARE(added.status, 200);
        }
        const QJsonObject rules
            = m_server->send("GET", QStringLiteral("/api/rules"), {}, m_server->bearer(m_a.token)).json();
        // Stored forms are lowercased: "Bank.Example" becomes "bank.example" and "Marmalade"
        // becomes "marmalade".
        QCOMPARE(rules.value(QStringLiteral("sites")).toArray(), QJsonArray{QStringLiteral("bank.example")});
        QCOMPARE(rules.value(QStringLiteral("words")).toArray(), QJsonArray{QStringLiteral("marmalade")});
        // Another account's rules are its own.
        const QJsonObject theirs
            = m_server->send("GET", QStringLiteral("/api/rules"), {}, m_server->bearer(m_b.token)).json();
        QVERIFY(theirs.value(QStringLiteral("sites")).toArray().isEmpty());

        // Of four visits, the site rule skips `bank.example/loans` and `login.BANK.example./x`.
        // The word rule skips the jam page by its title. `notbank.example` is not a subdomain of
        // bank.example and is inserted. That gives inserted 1 and skipped 3.
        const QJsonObject answer = sendHistory(
            m_a, QStringLiteral("Desk"),
            {visit(QStringLiteral("Default"), QStringLiteral("https://bank.example/loans"), QStringLiteral("Loans"), recent()),
             visit(QStringLiteral("Default"), QStringLiteral("https://login.BANK.example./x"), QStringLiteral("Log in"), recent()),
             visit(QStringLiteral("Default"), QStringLiteral("https://notbank.example/"), QStringLiteral("Not a bank"), recent()),
             visit(QStringLiteral("Default"), QStringLiteral("https://jam.example/"), QStringLiteral("Best marmalade"), recent())});
        QCOMPARE(answer.value(QStringLiteral("inserted")).toInt(), 1);
        QCOMPARE(answer.value(QStringLiteral("skipped")).toInt(), 3);

        // B keeps what A's rules would refuse.
        QString status;
        // B has no rules, so B's marmalade screenshot is stored and gets an id.
        const qint64 bShot = upload(m_b, renderScreenshot({QStringLiteral("Marmalade recipe")}, QSize(900, 300)));
        QVERIFY(bShot > 0);
        const QByteArray refused = renderScreenshot({QStringLiteral("Marmalade invoice")}, QSize(900, 300));
        const int before = m_server->count("screenshots");
        // A refused screenshot is answered as stored, but without an id, which `upload` turns into
        // 0. The screenshot count, the image file and the analysis must all show that nothing was
        // kept.
        const qint64 id = upload(m_a, refused, {}, &status);
        QCOMPARE(status, QStringLiteral("stored"));
        QCOMPARE(id, 0);
        QCOMPARE(m_server->count("screenshots"), before);
        const QString sha = QString::fromLatin1(QCryptographicHash::hash(refused, QCryptographicHash::Sha256).toHex());
        QVERIFY(!m_server->context().storage->analysis(sha));
        QVERIFY(!QFile::exists(m_server->context().storage->storedImagePath(sha, QStringLiteral("image/png"))));
        // On SQLite not even the rendered word may reach the database files.
        if (!m_server->context().storage->isPostgres())
            QVERIFY(!databaseBytes().contains("invoice"));
    }

    void ruleInput_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored"); // empty: refused
        QTest::newRow("host") << QStringLiteral("site") << QStringLiteral("Bank.Example") << QStringLiteral("bank.example");
        // An address with spaces, scheme, port, path, query and fragment is reduced to its
        // lowercase host, keeping the www label.
        QTest::newRow("address") << QStringLiteral("site") << QStringLiteral(" https://www.Bank.example:8443/a/b?c#d ") << QStringLiteral("www.bank.example");
        // The `*.` prefix is dropped, leaving the domain itself.
        QTest::newRow("wildcard") << QStringLiteral("site") << QStringLiteral("*.bank.example") << QStringLiteral("bank.example");
        QTest::newRow("final dot") << QStringLiteral("site") << QStringLiteral("bank.example.") << QStringLiteral("bank.example");
        QTest::newRow("empty") << QStringLiteral("site") << QStringLiteral("  ") << QStringLiteral("");
        QTest::newRow("space") << QStringLiteral("site") << QStringLiteral("bank example") << QStringLiteral("");
        QTest::newRow("user") << QStringLiteral("site") << QStringLiteral("me@bank.example") << QStringLiteral("");
        QTest::newRow("other scheme") << QStringLiteral("site") << QStringLiteral("ftp://bank.example") << QStringLiteral("");
        QTest::newRow("empty label") << QStringLiteral("site") << QStringLiteral("bank..example") << QStringLiteral("");
        QTest::newRow("dash") << QStringLiteral("site") << QStringLiteral("-bank.example") << QStringLiteral("");
        QTest::newRow("word") << QStringLiteral("word") << QStringLiteral("  Secret   Project ") << QStringLiteral("secret project");
        QTest::newRow("empty word") << QStringLiteral("word") << QStringLiteral("") << QStringLiteral("");
        // The BEL control character inside a word is refused.
        QTest::newRow("control") << QStringLiteral("word") << QStringLiteral("a\x07" "b") << QStringLiteral("");
        QTest::newRow("unknown kind") << QStringLiteral("regex") << QStringLiteral(".*") << QStringLiteral("");
    }

    // Posts one rule and then reads the site and word lists together. A refused value must give
    // 400, a non-empty error and no rule at all. An accepted value must be the only rule, in its
    // normalized form.
    void ruleInput()
    {
        QFETCH(QString, kind);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        const auto reply = m_server->send("POST", QStringLiteral("/dashboard/api/rules"),
                                          jsonBody({{"kind", kind}, {"value", typed}}), browser(m_a, true) + kJson);
        const QJsonObject rules
            = m_server->send("GET", QStringLiteral("/api/rules"), {}, m_server->bearer(m_a.token)).json();
        QJsonArray all = rules.value(QStringLiteral("sites")).toArray();
        for (const QJsonValue &word : rules.value(QStringLiteral("words")).toArray())
            all.append(word);
        if (stored.isEmpty()) {
            QCOMPARE(reply.status, 400);
            QVERIFY(!reply.json().value(QStringLiteral("error")).toString().isEmpty());
            QVERIFY(all.isEmpty());
        } else {
            QCOMPARE(reply.status, 200);
            QCOMPARE(all, QJsonArray{stored});
            // Nothing was asked to be applied: everything stays.
            QCOMPARE(seen().screenshots, 2);
            QCOMPARE(seen().visits, 3);
        }
    }

    // A rule or a setting that would take the whole archive is refused until
    // confirmed a second time; the counts are shown before.
    void everythingAsksTwice()
    {
        // With 1 day for both, all 2 screenshots and 3 visits are older than the limit, so the
        // preview reports `everything`.
        const auto preview = m_server->send("GET", QStringLiteral("/dashboard/api/retention/preview?screenshot_days=1&visit_days=1"), {},
                                            browser(m_a));
        QCOMPARE(preview.json(), (QJsonObject{{QStringLiteral("screenshots"), 2}, {QStringLiteral("visits"), 3},
                                              {QStringLiteral("everything"), true}}));
        // Nothing in the archive is older than a century.
        const auto none = m_server->send("GET", QStringLiteral("/dashboard/api/retention/preview?visit_days=36500"), {},
                                         browser(m_a));
        QCOMPARE(none.json().value(QStringLiteral("visits")).toInt(), 0);
        // Day counts are accepted from 1 to 36500; zero, negatives, 36501 and non-numbers all get
        // 400.
        for (const QString &bad : {QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("36501"), QStringLiteral("ten")})
            QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/retention/preview?visit_days=") + bad, {},
                                    browser(m_a)).status, 400);

        // Only the bank's screenshot is left to take with every visit.
        QCOMPARE(m_server->send("DELETE", QStringLiteral("/api/memories/screenshots/%1").arg(m_kept), {},
                                m_server->bearer(m_a.token)).status, 200);
        // The site "example" matches bank.example and news.example, so with the lantern shot
        // deleted it would take every visit and the secret shot. The server must refuse with 409
        // and `confirm_everything` and leave the 3 visits in place.
        const QByteArray rule = jsonBody({{"kind", "site"}, {"value", "example"}, {"apply", true}});
        const auto first = m_server->send("POST", QStringLiteral("/dashboard/api/rules"), rule, browser(m_a, true) + kJson);
        QCOMPARE(first.status, 409);
        QVERIFY(first.json().value(QStringLiteral("confirm_everything")).toBool());
        QCOMPARE(seen().visits, 3);
        // A retention setting that would empty the archive is refused the same way and is not
        // saved: both settings still read as null.
        const auto setting = m_server->send("POST", QStringLiteral("/dashboard/api/retention"),
                                            jsonBody({{"screenshot_days", 1}, {"visit_days", 1}}), browser(m_a, true) + kJson);
        QCOMPARE(setting.status, 409);
        QCOMPARE(m_server->send("GET", QStringLiteral("/dashboard/api/retention"), {}, browser(m_a)).json(),
                 (QJsonObject{{QStringLiteral("screenshot_days"), QJsonValue::Null},
                              {QStringLiteral("visit_days"), QJsonValue::Null}}));
        QCOMPARE(seen().screenshots, 1);

        // The same setting with `everything` set is accepted and applied at once, leaving no
        // screenshots or visits.
        const auto second = m_server->send("POST", QStringLiteral("/dashboard/api/retention"),
                                           jsonBody({{"screenshot_days", 1}, {"visit_days", 1}, {"everything", true}}),
                                           browser(m_a, true) + kJson);
        QCOMPARE(second.status, 200);
        const Seen after = seen();
        QCOMPARE(after.screenshots + after.visits, 0);
    }

    // The service applies the setting by itself: once on start, then hourly.
    void retentionRunsByItself()
    {
        // The setting is written straight to the database, keeping visits for 30 days and
        // screenshots without a limit, so no route applies it; only the timer can.
        Storage &storage = *m_server->context().storage;
        const qint64 ada = m_server->context().accounts.byName(QStringLiteral("ada"))->id;
        QVERIFY(storage.withAccount(ada, [&](Database &db) {
            return RetentionSettings::set(db, ada, RetentionSetting{std::nullopt, 30});
        }));
        RetentionTimer timer(storage);
        QSignalSpy rounds(&timer, &RetentionTimer::roundDone);
        // `wait` uses its default timeout, so the first round has to come on start rather than
        // after an hour. Its first argument must be 2, and under this setting the only items older
        // than 30 days are the two bank visits.
        QVERIFY(rounds.wait());
        QCOMPARE(rounds.first().first().toInt(), 2);
        const Seen after = seen();
        QVERIFY(!after.bankVisits);
        QVERIFY(after.otherVisit);
        // With no screenshot limit, both screenshots stay.
        QCOMPARE(after.screenshots, 2);
    }
};

HALVEST_TEST_MAIN_BOTH_BACKENDS(TestServerForget, QGuiApplication)
#include "test_server_forget.moc"
