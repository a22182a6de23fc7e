#include "app/AppDelegate.h"
#include "app/OnboardingPresenter.h"
#include "app/PendingSignIn.h"
#include "core/settings/Config.h"
#include "platform/SecretServiceCredentialStore.h"
#include "support/BrowserFixtures.h"
#include "support/EngineFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThreadPool>

using Response = FakeService::Response;
using State = SyncStatus::State;

namespace {

const QString kAccount = QStringLiteral("/api/account");

// A port on 127.0.0.1 that nothing listens on: taken from the system, then
// let go.
quint16 closedPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

class NoOnboarding : public OnboardingPresenter
{
public:
    void show() override { }
};

// Waits for the engine's status to reach a state, on its change signal.
bool waitForState(SyncEngine &engine, State state)
{
    QSignalSpy changes(&engine, &SyncEngine::statusChanged);
    while (engine.status().state != state) {
        if (!changes.wait(20000))
            return false;
    }
    return true;
}

} // namespace

// The status the panel and the tray show, driven by real failures: a port
// nobody listens on, a service that refuses the token, a desktop without a
// Secret Service. Runs in a private D-Bus session that has none.
class TestSyncStatus : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineFixture> m_fixture;

    SyncEngine &engine() { return m_fixture->engine(); }

    void pointAt(const QString &apiEndpoint)
    {
        Config::Data config = Config::load();
        config.apiEndpoint = apiEndpoint;
        Config::save(config);
    }

private Q_SLOTS:
    void init() { m_fixture = std::make_unique<EngineFixture>(); }

    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone();
        m_fixture.reset();
    }

    void startsListeningWhenSignedIn()
    {
        m_fixture->makeEngine();
        QCOMPARE(engine().status().state, State::well);
        QCOMPARE(engine().status().text, QStringLiteral("Listening"));
        QVERIFY(!engine().lastSyncedAt().isValid());
    }

    // A service that does not answer, found by "Sync now" with nothing to
    // send, and by a screenshot run; the next run that reaches it clears it.
    void unreachableServiceIsNamedUntilItAnswers()
    {
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
        pointAt(QStringLiteral("http://") + address);
        m_fixture->makeEngine();

        engine().syncNow();
        QVERIFY(waitForState(engine(), State::serviceUnreachable));
        QCOMPARE(engine().status().text, QStringLiteral("Can't reach the archive service at ") + address);
        QCOMPARE(engine().status().tone, QStringLiteral("alarm"));
        QVERIFY(engine().status().help.contains(QStringLiteral("systemctl --user start halvest-server.socket")));
        QVERIFY(engine().isAuthenticated());
        QVERIFY(engine().accountName().isEmpty());

        // A screenshot run moves its own scan point but is no sync.
        m_fixture->addScreenshot(QStringLiteral("waiting"), 1);
        EngineFixture::wait(engine().runSync());
        QCOMPARE(engine().status().state, State::serviceUnreachable);
        QCOMPARE(engine().totalSynced(), 0);
        QVERIFY(engine().lastSyncDate().isValid());
        QVERIFY(!engine().lastSyncedAt().isValid());
        QVERIFY(!Config::load().lastSyncedAt.has_value());

        // The service is back.
        pointAt(m_fixture->service.baseUrl());
        QSignalSpy synced(&engine(), &SyncEngine::lastSyncedAtChanged);
        engine().syncNow();
        QVERIFY(waitForState(engine(), State::well));
        QVERIFY(!synced.isEmpty() || synced.wait(20000));
        QCOMPARE(engine().accountName(), QStringLiteral("alice"));
        QCOMPARE(engine().serviceAddress(), m_fixture->service.baseUrl().mid(int(qstrlen("http://"))));
        QTRY_COMPARE_WITH_TIMEOUT(engine().totalSynced(), 1, 20000);
        const QDateTime syncedAt = engine().lastSyncedAt();
        QVERIFY(qAbs(syncedAt.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QCOMPARE(Config::load().lastSyncedAt, std::optional<QDateTime>(syncedAt));

        // Kept for the next start.
        m_fixture->makeEngine();
        QCOMPARE(engine().lastSyncedAt(), syncedAt);
    }

    // The sign-in check asks who the token signs in as, at launch and on
    // "Sync now": the name is shown until the sign-in ends. A service from
    // before accounts has no such route; its answer still means signed in.
    void signInCheckNamesTheAccount_data()
    {
        QTest::addColumn<int>("status"); // 0: the fixture's account answer
        QTest::addColumn<bool>("atLaunch");
        QTest::addColumn<QString>("name");
        QTest::newRow("named at launch") << 0 << true << QStringLiteral("alice");
        QTest::newRow("named on sync now") << 0 << false << QStringLiteral("alice");
        QTest::newRow("service from before accounts: 404") << 404 << false << QString();
        QTest::newRow("service from before accounts: 405") << 405 << true << QString();
    }

    void signInCheckNamesTheAccount()
    {
        QFETCH(int, status);
        QFETCH(bool, atLaunch);
        QFETCH(QString, name);
        if (status != 0) {
            m_fixture->service.setHandler([status](const FakeService::Request &request) {
                if (request.path == kAccount)
                    return Response::json(status, "{}");
                return Response::json(200, "{}");
            });
        }
        m_fixture->makeEngine();
        QCOMPARE(engine().serviceAddress(), m_fixture->service.baseUrl().mid(int(qstrlen("http://"))));
        QVERIFY(engine().accountName().isEmpty());
        QSignalSpy synced(&engine(), &SyncEngine::lastSyncedAtChanged);
        if (atLaunch)
            engine().startPeriodicSync();
        else
            engine().syncNow();
        QVERIFY(synced.wait(20000));
        QCOMPARE(engine().status().state, State::well);
        QVERIFY(engine().isAuthenticated());
        QCOMPARE(engine().accountName(), name);
        const auto checks = m_fixture->requestsTo(kAccount);
        QCOMPARE(checks.size(), 1);
        QCOMPARE(checks.constFirst().method, QByteArray("GET"));
        QCOMPARE(checks.constFirst().header("Authorization"), "Bearer " + EngineFixture::kToken.toUtf8());

        QSignalSpy renamed(&engine(), &SyncEngine::accountNameChanged);
        engine().signOut();
        QVERIFY(engine().accountName().isEmpty());
        QCOMPARE(renamed.size(), name.isEmpty() ? 0 : 1);
    }

    // A host that does not resolve is a service that cannot be reached too,
    // without the advice for a service on this computer.
    void unknownHostIsUnreachable()
    {
        pointAt(QStringLiteral("https://halvest-archive.invalid"));
        m_fixture->addScreenshot(QStringLiteral("one"), 1);
        m_fixture->makeEngine();
        EngineFixture::wait(engine().runSync());
        QCOMPARE(engine().status().state, State::serviceUnreachable);
        QCOMPARE(engine().status().text,
                 QStringLiteral("Can't reach the archive service at halvest-archive.invalid:443"));
        QVERIFY(!engine().status().help.contains(QStringLiteral("systemctl")));
    }

    // A token the service no longer takes shows at launch and on "Sync now",
    // with nothing new to upload: one cheap request, then signed out with
    // the reason.
    void revokedTokenShowsAtOnce_data()
    {
        QTest::addColumn<bool>("atLaunch");
        QTest::newRow("launch") << true;
        QTest::newRow("sync now") << false;
    }

    void revokedTokenShowsAtOnce()
    {
        QFETCH(bool, atLaunch);
        m_fixture->service.setHandler([](const FakeService::Request &request) {
            if (request.header("Authorization") == "Bearer " + EngineFixture::kToken.toUtf8())
                return Response::json(401, R"({"error":"unauthorized"})");
            return Response::json(400, "{}");
        });
        m_fixture->makeEngine();
        QCOMPARE(engine().status().state, State::well);
        if (atLaunch)
            engine().startPeriodicSync();
        else
            engine().syncNow();
        QVERIFY(waitForState(engine(), State::notAuthorised));
        QVERIFY(!engine().isAuthenticated());
        QCOMPARE(engine().status().help, QStringLiteral("Your sign-in was revoked or has expired. Sign in again."));
        const auto requests = m_fixture->service.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().method, QByteArray("GET"));
        QCOMPARE(requests.constFirst().path, kAccount);
        QVERIFY(!engine().lastSyncedAt().isValid());
        QVERIFY(engine().accountName().isEmpty());

        // Signing in again clears the reason.
        m_fixture->credentials.setToken(QStringLiteral("hv_fresh"));
        engine().handleAuthSuccess();
        QVERIFY(engine().status().help.isEmpty());
        QVERIFY(waitForState(engine(), State::well));
    }

    // A 401 in the middle of an upload says the same.
    void revokedDuringUpload()
    {
        m_fixture->service.setHandler([](const FakeService::Request &) { return Response::json(401, "{}"); });
        m_fixture->addScreenshot(QStringLiteral("one"), 1);
        m_fixture->makeEngine();
        EngineFixture::wait(engine().runSync());
        QCOMPARE(engine().status().state, State::notAuthorised);
        QCOMPARE(engine().lastError(), QStringLiteral("Authentication failed. Sign in again."));
        engine().signOut();
        QCOMPARE(engine().status().state, State::signedOut);
        QVERIFY(engine().status().help.isEmpty());
    }

    // The callback arrives, but the desktop has no Secret Service to keep
    // the token in: the sign-in screens say so, and nothing is written in
    // its place.
    void missingSecretServiceIsNamed()
    {
        SecretServiceCredentialStore keyring;
        SyncEngine engine(
            {&keyring, &m_fixture->library, &m_fixture->loginItem, &m_fixture->access, m_fixture->trackerPath()});
        QCOMPARE(engine.status().state, State::signedOut);
        PendingSignIn pending;
        NoOnboarding onboarding;
        AppDelegate delegate(engine, pending, onboarding);
        delegate.applicationDidFinishLaunching();
        QSignalSpy changes(&engine, &SyncEngine::statusChanged);
        delegate.handleURL(QStringLiteral("halvest://auth-callback?token=hv_kept_nowhere&state=") + pending.begin());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(engine.status().state, State::credentialStoreMissing);
        QVERIFY(!engine.isAuthenticated());
        QVERIFY(engine.status().help.startsWith(QStringLiteral(
            "Halvest keeps your sign-in in your desktop's keyring (Secret Service), which is not available.")));
        QCOMPARE(keyring.getToken(), std::nullopt);
        QVERIFY(!TestSupport::readFile(Config::configFile()).contains("hv_kept_nowhere"));
    }

    // The large count moves with the list of recent uploads, and the visits
    // count survives a restart.
    void countsAddUp()
    {
        for (int i = 0; i < 6; ++i)
            m_fixture->addScreenshot(QStringLiteral("shot-%1").arg(i), 10 + i);
        m_fixture->makeEngine();
        QList<QPair<qint64, qsizetype>> seen;
        connect(&engine(), &SyncEngine::recentUploadsChanged, this, [&] {
            seen.append({engine().totalSynced(), engine().recentUploadList().size()});
        });
        EngineFixture::wait(engine().runSync());
        QCOMPARE(seen.size(), 6);
        for (const auto &[total, recent] : seen)
            QCOMPARE(total, qint64(recent));

        const BrowserProfileRef chromium{BrowserKind::chromium, QStringLiteral("Default"), QStringLiteral("Chromium")};
        QList<BrowserFixtures::Visit> visits;
        for (int i = 0; i < 3; ++i) {
            BrowserFixtures::Visit visit;
            visit.url = QStringLiteral("https://example.org/%1").arg(i);
            visit.title = QStringLiteral("Page %1").arg(i);
            visit.time = BrowserFixtures::chromiumTime(QDateTime::currentDateTimeUtc().addSecs(-60 * (i + 1)));
            visits.append(visit);
        }
        QVERIFY(BrowserFixtures::createChromiumHistory(
            BrowserFixtures::historyPath(chromium.browser, chromium.profileDir), visits));
        Config::Data config = Config::load();
        config.enabledBrowserProfiles = {chromium};
        Config::save(config);
        EngineFixture::wait(engine().runHistorySync());
        QCOMPARE(engine().totalHistorySynced(), 3);

        m_fixture->makeEngine();
        QCOMPARE(engine().totalHistorySynced(), 3);
        QCOMPARE(engine().totalSynced(), 6);
    }
};

QTEST_GUILESS_MAIN(TestSyncStatus)
#include "test_sync_status.moc"
