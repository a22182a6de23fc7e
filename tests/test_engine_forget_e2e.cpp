// Taking memories back, end to end: the engine against a real archive
// service in this process, through a proxy on 127.0.0.1 that records every
// request the service is sent.
#include "test_server_support.h"

#include "core/engine/SyncEngine.h"
#include "core/settings/Config.h"
#include "platform/BrowserDataAccessProbe.h"
#include "platform/ScreenshotFolderLibrary.h"
#include "server/ServerContext.h"
#include "support/BrowserFixtures.h"
#include "support/FaultProxy.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryLoginItem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <QCoroTask>

namespace {

// What the engine needs, made anew for each "start" of Halvest; the sync
// database stays.
struct Halvest
{
    // Members are built in declaration order: credentials, library, loginItem and access, then
    // engine. Every pointer the engine receives is therefore already constructed, and the engine
    // is destroyed first.
    Halvest(const QString &token, const QString &pictures, const QString &trackerPath)
        : credentials(token)
        , library(pictures)
        , engine({&credentials, &library, &loginItem, &access, trackerPath})
    { }
    // Holds the token before the engine reads it.
    struct Credentials : InMemoryCredentialStore
    {
        explicit Credentials(const QString &token) { setToken(token); }
    } credentials;
    ScreenshotFolderLibrary library;
    InMemoryLoginItem loginItem;
    BrowserDataAccessProbe access;
    SyncEngine engine;
};

// Counts the recorded POSTs to one exact path, starting at index `from`. Passing the exchange
// count taken before a run counts only that run's uploads; the default 0 counts every run.
int uploadsTo(const FaultProxy &proxy, const QByteArray &path, qsizetype from = 0)
{
    int count = 0;
    for (qsizetype i = from; i < proxy.exchanges().size(); ++i)
        count += proxy.exchanges().at(i).method == "POST" && proxy.exchanges().at(i).path == path;
    return count;
}

// Joins the bodies of every recorded history request from both runs, whatever the method. One
// substring search can then prove a host never appeared in anything sent.
QByteArray historyBodies(const FaultProxy &proxy)
{
    QByteArray bodies;
    for (const FaultProxy::Exchange &exchange : proxy.exchanges()) {
        if (exchange.path == "/api/memories/history")
            bodies += exchange.requestBody;
    }
    return bodies;
}

} // namespace

class TestEngineForgetE2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void forgottenAndExcludedStayAway()
    {
        TestServer server;
        QVERIFY(server.isRunning());
        const TestServer::SignIn signIn = server.signIn();
        // The proxy forwards to the service's real port. The engine's endpoint is the proxy's base
        // URL, so every request the engine makes passes through it and is recorded.
        FaultProxy proxy(quint16(server.server().serverPort()));
        QVERIFY(proxy.listen());
        proxy.setPlan(1, 0);

        Config::Data config = Config::Data::defaults();
        config.apiEndpoint = proxy.baseUrl();
        config.deviceName = QStringLiteral("E2E Desk");
        config.lastSyncDate = QDateTime::currentDateTimeUtc().addDays(-1);
        Config::save(config);

        // The site is excluded on the dashboard before Halvest first runs.
        const auto rule = server.send("POST", QStringLiteral("/dashboard/api/rules"),
                                      R"({"kind":"site","value":"clinic.example"})",
                                      {{"Cookie", signIn.cookie}, {"Origin", server.baseUrl()},
                                       {"Content-Type", "application/json"}});
        // The rule is added through the dashboard with the sign-in's session cookie and an Origin
        // equal to the service's base URL. A 200 confirms the exclusion exists before the first
        // engine run.
        QCOMPARE(rule.status, 200);

        const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
        QVERIFY(TestSupport::writeFile(pictures + QStringLiteral("/Screenshot_20250131_091600.png"),
                                       renderScreenshot({QStringLiteral("Password reset walrus")})));
        const QString historyPath = BrowserFixtures::historyPath(BrowserKind::chrome, "Default");
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto visitAt = [&](const QString &url, const QString &title, qint64 secondsAgo) {
            BrowserFixtures::Visit v;
            v.url = url;
            v.title = title;
            v.time = BrowserFixtures::chromiumTime(now.addSecs(-secondsAgo));
            return v;
        };
        QVERIFY(BrowserFixtures::createChromiumHistory(
            historyPath, {visitAt(QStringLiteral("https://birds.example/pelican"), QStringLiteral("Pelicans"), 7200),
                          visitAt(QStringLiteral("https://www.clinic.example/results"), QStringLiteral("Test results"), 7100)}));
        const BrowserProfileRef chrome{BrowserKind::chrome, QStringLiteral("Default"), QStringLiteral("Person 1")};
        QTemporaryDir trackerDir;
        const QString trackerPath = trackerDir.filePath(QStringLiteral("sync.db"));

        // The screenshot's id is read straight from the service database so the DELETE below can
        // address it; 0 is left if there is no row.
        qint64 shot = 0;
        {
            // Scoping each Halvest makes its engine end before the next one starts, like quitting
            // the app. Only the tracker database and the files beside it carry over.
            Halvest halvest(QString::fromLatin1(signIn.token), pictures, trackerPath);
            QCoro::waitFor(halvest.engine.updateEnabledBrowserProfiles({chrome}));
            QCoro::waitFor(halvest.engine.runSync());
            QCoro::waitFor(halvest.engine.runHistorySync());
            QVERIFY2(halvest.engine.lastError().isEmpty(), qPrintable(halvest.engine.lastError()));
            QCOMPARE(server.count("screenshots"), 1);
            QCOMPARE(server.count("visits"), 1);
            shot = server.context().storage->withConnection([](Database &db) {
                SqlStatement query(db, "SELECT id FROM screenshots");
                return query.next() ? query.int64(0) : qint64(0);
            });
        }
        // The first run kept a copy of the fetched rules beside the sync database. The second run
        // falls back on that copy when the proxy closes rule requests.
        QVERIFY(QFile::exists(QFileInfo(trackerPath).dir().filePath(QStringLiteral("never-keep-sites.json"))));

        // The screenshot is deleted; Halvest starts again with new history,
        // and the rules cannot be fetched this time: the saved copy applies.
        QCOMPARE(server.send("DELETE", QStringLiteral("/api/memories/screenshots/%1").arg(shot), {},
                             server.bearer(signIn.token))
                     .status,
                 200);
        // From here on the rules request fails at the proxy, while every other path still reaches
        // the service.
        proxy.setPathFault("/api/rules", FaultProxy::Fault::closed);
        // The history file is replaced with the two old visits plus two new ones. One is on
        // another subdomain of the excluded site; the heron visit is allowed.
        QVERIFY(QFile::remove(historyPath));
        QVERIFY(BrowserFixtures::createChromiumHistory(
            historyPath, {visitAt(QStringLiteral("https://birds.example/pelican"), QStringLiteral("Pelicans"), 7200),
                          visitAt(QStringLiteral("https://www.clinic.example/results"), QStringLiteral("Test results"), 7100),
                          visitAt(QStringLiteral("https://billing.clinic.example/invoice"), QStringLiteral("Invoice"), 60),
                          visitAt(QStringLiteral("https://birds.example/heron"), QStringLiteral("Herons"), 50)}));
        // Exchanges recorded from this index on belong to the second run only.
        const qsizetype before = proxy.exchanges().size();
        {
            Halvest halvest(QString::fromLatin1(signIn.token), pictures, trackerPath);
            QCoro::waitFor(halvest.engine.runSync());
            QCoro::waitFor(halvest.engine.runHistorySync());
        }
        // The deleted screenshot is still on disk but is not uploaded again. The tracker database
        // records it as already sent.
        QCOMPARE(uploadsTo(proxy, "/api/screenshots", before), 0);
        QVERIFY(uploadsTo(proxy, "/api/memories/history", before) > 0);
        QCOMPARE(server.count("screenshots"), 0);
        // Two visits remain: the pelican visit from the first run and the new heron visit; neither
        // clinic subdomain was stored.
        QCOMPARE(server.count("visits"), 2);
        // The excluded site's history never left the computer, in either run.
        const QByteArray sent = historyBodies(proxy);
        QVERIFY(sent.contains("birds.example/heron"));
        QVERIFY2(!sent.contains("clinic.example"), sent.constData());
    }
};

QTEST_MAIN(TestEngineForgetE2e)
#include "test_engine_forget_e2e.moc"
