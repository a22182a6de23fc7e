// The engine against a real archive service in this process: screenshots
// from a screenshots folder and a Chromium profile's history go in, and the
// service's search finds their words.
#include "test_server_support.h"

#include "core/engine/SyncEngine.h"
#include "core/settings/Config.h"
#include "dashboard/DashboardApi.h"
#include "platform/BrowserDataAccessProbe.h"
#include "platform/ScreenshotFolderLibrary.h"
#include "server/ServerContext.h"
#include "support/BrowserFixtures.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryLoginItem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

namespace {

// Runs the dashboard search for one account and turns each result into a "kind:title" string, so a
// test can check a visit by its exact title and a screenshot by its prefix alone. At most 10
// results are asked for, so a match ranked after the tenth is not in the list. A reply without
// "results" gives an empty array and so an empty list.
QStringList found(const DashboardApi &dashboard, qint64 account, const QString &words)
{
    QStringList titles;
    for (const QJsonValue &result : dashboard.search(account, words, 10).value(QStringLiteral("results")).toArray()) {
        const QJsonObject object = result.toObject();
        titles << object.value(QStringLiteral("kind")).toString() + QLatin1Char(':')
                + object.value(QStringLiteral("title")).toString();
    }
    return titles;
}

// Only the "screenshot:" prefix is checked, so the test does not depend on whatever title the
// service stores for an image.
bool anyScreenshot(const QStringList &titles)
{
    return std::any_of(titles.begin(), titles.end(),
                       [](const QString &title) { return title.startsWith(QLatin1String("screenshot:")); });
}

} // namespace

// Each test starts its own TestServer and builds a SyncEngine from in-memory credentials and login
// item. The screenshot folder, the browser history file and the saved configuration are real files
// under the home directory.
class TestEngineE2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void syncsIntoTheArchiveAndSendsNothingTwice()
    {
        // The service runs inside this process, so the test can also read its database and token
        // store directly.
        TestServer server;
        QVERIFY(server.isRunning());
        // The token from the service's own sign-in is given to the credential store below, so
        // every upload is made as that account.
        const QByteArray token = server.signIn().token;

        // The endpoint is the service's base URL, and the device name is carried in what the
        // engine sends.
        Config::Data config = Config::Data::defaults();
        config.apiEndpoint = QString::fromLatin1(server.baseUrl());
        config.deviceName = QStringLiteral("E2E Desk");
        // Not a first run: every screenshot since yesterday is taken.
        config.lastSyncDate = QDateTime::currentDateTimeUtc().addDays(-1);
        Config::save(config);

        // One screenshot sits in the Screenshots subfolder and one directly in Pictures, so the
        // library has to find both. The total of 2 below shows the holiday photo was not taken.
        const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
        QVERIFY(TestSupport::writeFile(
            pictures + QStringLiteral("/Screenshots/Screenshot From 2025-01-31 09-15-00.png"),
            renderScreenshot({QStringLiteral("Quarterly invoice pelican"), QStringLiteral("Due Friday")})));
        QVERIFY(TestSupport::writeFile(
            pictures + QStringLiteral("/Screenshot_20250131_091600.png"),
            renderScreenshot({QStringLiteral("Meeting notes walrus"), QStringLiteral("Bring the agenda")})));
        // A photo beside them, which must stay on this computer.
        QVERIFY(TestSupport::writeFile(pictures + QStringLiteral("/holiday.png"),
                                       renderScreenshot({QStringLiteral("Private holiday albatross")})));

        // Same browser kind and "Default" directory as the historyPath call below, so enabling
        // this profile makes the engine read the history written here.
        const BrowserProfileRef chrome{BrowserKind::chrome, QStringLiteral("Default"),
                                       QStringLiteral("Google Chrome \u2014 Person 1")};
        const QDateTime now = QDateTime::currentDateTimeUtc();
        BrowserFixtures::Visit pelican;
        pelican.url = QStringLiteral("https://birds.example/pelican-migration");
        pelican.title = QStringLiteral("Pelican migration routes");
        pelican.visitCount = 3;
        // The extra 250 ms makes a visit time that is not a whole second. The last check of the
        // test allows for this visit being read once more.
        pelican.time = BrowserFixtures::chromiumTime(now.addSecs(-3600).addMSecs(-250));
        BrowserFixtures::Visit kayak;
        kayak.url = QStringLiteral("https://shop.example/kayak");
        kayak.title = QStringLiteral("Sea kayak for beginners");
        kayak.time = BrowserFixtures::chromiumTime(now.addSecs(-7200));
        QVERIFY(BrowserFixtures::createChromiumHistory(BrowserFixtures::historyPath(BrowserKind::chrome, "Default"),
                                                       {pelican, kayak}));

        InMemoryCredentialStore credentials;
        credentials.setToken(QString::fromLatin1(token));
        ScreenshotFolderLibrary library(pictures);
        InMemoryLoginItem loginItem;
        BrowserDataAccessProbe access;
        QTemporaryDir trackerDir;
        // The engine receives its dependencies by pointer. They are declared before it, so they
        // are destroyed after it. The tracker database lives in a fresh temporary directory, so
        // nothing is recorded as sent yet.
        SyncEngine engine(
            {&credentials, &library, &loginItem, &access, trackerDir.filePath(QStringLiteral("sync.db"))});
        QVERIFY(engine.isAuthenticated());

        // The profile is enabled first so that the history sync has something to read. Screenshots
        // and history are then synced separately, each awaited to its end.
        QCoro::waitFor(engine.updateEnabledBrowserProfiles({chrome}));
        QCoro::waitFor(engine.runSync());
        QCoro::waitFor(engine.runHistorySync());
        QVERIFY2(engine.lastError().isEmpty(), qPrintable(engine.lastError()));
        QCOMPARE(engine.totalSynced(), 2);
        QCOMPARE(engine.recentUploadList().size(), 2);
        QCOMPARE(engine.totalHistorySynced(), 2);
        // The service holds exactly what the engine counted: two screenshots, two visits, and the
        // one profile reported when it was enabled.
        QCOMPARE(server.count("screenshots"), 2);
        QCOMPARE(server.count("visits"), 2);
        QCOMPARE(server.count("browser_profiles"), 1);

        // The dashboard reads the service's database file directly, so the search runs on what the
        // service stored.
        const DashboardApi dashboard(server.context().storage->databasePath());
        // Halvest signed in with one click as this machine's user: the owner.
        const qint64 owner = server.context().accounts.owner()->id;
        // "pelican" is both in a visit title and in the first screenshot's text, so one search
        // must bring back both kinds.
        const QStringList pelicans = found(dashboard, owner, QStringLiteral("pelican"));
        QVERIFY2(pelicans.contains(QStringLiteral("visit:Pelican migration routes")), qPrintable(pelicans.join(',')));
        QVERIFY2(anyScreenshot(pelicans), qPrintable(pelicans.join(',')));
        QVERIFY(anyScreenshot(found(dashboard, owner, QStringLiteral("walrus"))));
        // "albatross" exists only in the holiday photo, so an empty result shows that image never
        // reached the service.
        QVERIFY(found(dashboard, owner, QStringLiteral("albatross")).isEmpty());

        // A second sync: no screenshot goes again and no row is added.
        QCoro::waitFor(engine.runSync());
        // The second run uses the same engine and tracker database. That database is what lets it
        // recognise the files and visits it already sent.
        QCoro::waitFor(engine.runHistorySync());
        QCOMPARE(engine.totalSynced(), 2);
        QCOMPARE(server.count("screenshots"), 2);
        QCOMPARE(server.count("visits"), 2);
        // Only the visit of the saved point's own second is read again.
        QVERIFY(engine.totalHistorySynced() <= 3);
    }

    // Revoked on the dashboard while Halvest has nothing new to send: "Sync
    // now" asks the service once and shows the reason at once.
    void revokedSignInShowsOnSyncNow()
    {
        TestServer server;
        QVERIFY(server.isRunning());
        const QByteArray token = server.signIn().token;
        Config::Data config = Config::Data::defaults();
        config.apiEndpoint = QString::fromLatin1(server.baseUrl());
        Config::save(config);

        InMemoryCredentialStore credentials;
        credentials.setToken(QString::fromLatin1(token));
        ScreenshotFolderLibrary library(QDir::home().filePath(QStringLiteral("Pictures")));
        InMemoryLoginItem loginItem;
        BrowserDataAccessProbe access;
        QTemporaryDir trackerDir;
        SyncEngine engine(
            {&credentials, &library, &loginItem, &access, trackerDir.filePath(QStringLiteral("sync.db"))});

        // Still good: the check passes and counts as a sync.
        QVERIFY(QCoro::waitFor(engine.checkSignIn()));
        QCOMPARE(engine.status().state, SyncStatus::State::well);

        // The token is revoked in the service's token store by the account and id that verify
        // returns; the engine's stored copy is unchanged.
        const auto verified = server.context().tokens.verify(token);
        QVERIFY(verified);
        QVERIFY(server.context().tokens.revoke(verified->account, verified->id));
        // The spy is attached before syncNow, so no statusChanged emission is missed. The loop
        // waits for emissions until notAuthorised is reached and fails if 20 s pass without one.
        QSignalSpy changes(&engine, &SyncEngine::statusChanged);
        engine.syncNow();
        while (engine.status().state != SyncStatus::State::notAuthorised)
            QVERIFY(changes.wait(20000));
        QVERIFY(!engine.isAuthenticated());
        QCOMPARE(engine.status().help, QStringLiteral("Your sign-in was revoked or has expired. Sign in again."));
    }
};

QTEST_MAIN(TestEngineE2e)
#include "test_engine_e2e.moc"
