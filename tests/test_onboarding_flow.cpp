#include "test_server_support.h"

#include "support/BrowserFixtures.h"
#include "support/FixedAccessProbe.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryLoginItem.h"
#include "support/InMemoryScreenshotLibrary.h"
#include "support/OnboardingHarness.h"
#include "support/ViewProbe.h"

#include "app/AppDelegate.h"
#include "core/engine/SyncEngine.h"
#include "core/settings/Config.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

// A new user's whole onboarding, driven through the window's buttons against
// a real archive service on 127.0.0.1.
class TestOnboardingFlow : public QObject
{
    Q_OBJECT

    // Does what the user's browser does with the sign-in page the app opened:
    // loads it, presses the one-click button and returns where the service
    // redirects (the halvest: callback).
    static QString signInInBrowser(TestServer &server, const QUrl &page)
    {
        const QString pathAndQuery = page.path() + (page.hasQuery() ? QLatin1Char('?') + page.query() : QString());
        const TestServer::Reply form = server.send("GET", pathAndQuery);
        static const QRegularExpression nonce(QStringLiteral("name=\"nonce\" value=\"([A-Za-z0-9_-]+)\""));
        const auto match = nonce.match(QString::fromUtf8(form.body));
        if (!match.hasMatch())
            return {};
        const TestServer::Reply done
            = server.send("POST", QStringLiteral("/auth/desktop"), "nonce=" + match.captured(1).toLatin1(),
                          {{"Content-Type", "application/x-www-form-urlencoded"}});
        return QString::fromLatin1(done.header("location"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(QDir::homePath().contains(QLatin1String("halvest-test-")));
        qunsetenv("XDG_CONFIG_HOME");
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void newUserIsLedFromWelcomeToSyncingHistory()
    {
        BrowserFixtures::resetHome();
        QVERIFY(OnboardingHarness::createThreeProfiles());
        TestServer server;
        QVERIFY(server.isRunning());
        QFile::remove(Config::configFile());
        Config::Data fresh = Config::load();
        fresh.apiEndpoint = QString::fromLatin1(server.baseUrl());
        Config::save(fresh);

        QTemporaryDir trackerDir;
        InMemoryCredentialStore credentials;
        InMemoryScreenshotLibrary screenshots;
        screenshots.holdAccess();
        InMemoryLoginItem loginItem;
        FixedAccessProbe access;
        access.setGranted(true);
        SyncEngine engine({&credentials, &screenshots, &loginItem, &access, trackerDir.filePath("sync.db")});
        QVERIFY(!engine.isAuthenticated());

        OnboardingHarness ui(engine);
        AppDelegate delegate(engine, ui.pendingSignIn(), ui.controller());
        delegate.setOnboardingDelay(std::chrono::milliseconds(10));
        delegate.applicationDidFinishLaunching();
        // Launch offers onboarding by itself when it was never completed.
        QTRY_VERIFY(ui.controller().isOpen());
        QVERIFY(QTest::qWaitForWindowExposed(ui.window()));

        // Welcome.
        QVERIFY(ui.click(QStringLiteral("getStartedButton")));
        QCOMPARE(ui.flow()->step(), OnboardingStep::signIn);

        // Sign-in in the browser; the service hands the token back through
        // the halvest: callback and the page moves on by itself.
        QVERIFY(ui.click(QStringLiteral("signInButton")));
        QCOMPARE(ui.opener().openedUrls().size(), 1);
        const QString callback = signInInBrowser(server, ui.opener().openedUrls().constFirst());
        QVERIFY2(callback.startsWith(QLatin1String("halvest://auth-callback?token=")), qPrintable(callback));
        delegate.handleURL(callback);
        QTRY_VERIFY(engine.isAuthenticated());
        QTRY_COMPARE(ui.flow()->step(), OnboardingStep::photos);

        // Screenshots access: the user answers the question the button asks
        // (the sync that sign-in started is waiting for that answer too), and
        // the page moves on by itself.
        QVERIFY(ui.clickWhenShown(QStringLiteral("grantButton")));
        QTRY_VERIFY(ui.flow()->isRequestingScreenshotAccess());
        screenshots.releaseAccess();
        QTRY_COMPARE(ui.flow()->step(), OnboardingStep::fullDiskAccess);
        QVERIFY(engine.photosAccessGranted());

        // Browser data access is there: "Continue".
        QVERIFY(ui.clickWhenShown(QStringLiteral("continueButton")));
        QCOMPARE(ui.flow()->step(), OnboardingStep::browserProfiles);

        // All three profiles are found and on; the user leaves out "Work".
        QTRY_COMPARE(ui.profiles()->count(), 3);
        const QList<BrowserProfileRef> &three = OnboardingHarness::threeProfiles();
        QVERIFY(ui.clickWhenShown(QStringLiteral("profileSwitch:") + three.at(1).id()));
        QTRY_COMPARE(ui.profiles()->selectedCount(), 2);
        QVERIFY(ViewProbe::saveScreen(ui.window(), QStringLiteral("onboarding-flow-profiles-chosen")));
        QSignalSpy historyRuns(&engine, &SyncEngine::isSyncingHistoryChanged);
        QVERIFY(ui.click(QStringLiteral("finishButton")));
        QTRY_VERIFY(!ui.controller().isOpen());

        const Config::Data saved = Config::load();
        QVERIFY(saved.hasCompletedOnboarding);
        QCOMPARE(saved.enabledBrowserProfiles, (QList<BrowserProfileRef>{three.at(0), three.at(2)}));

        // The service has the profile report and the first visits, of the
        // chosen profiles only.
        QCOMPARE(server.count("browser_profiles"), 2);
        QTRY_VERIFY_WITH_TIMEOUT(historyRuns.size() >= 2 && !engine.isSyncingHistory(), 30000);
        QCOMPARE(server.count("visits"), 2);
        QCOMPARE(server.count("visits WHERE url = 'https://example.org/work'"), 0);
        QCOMPARE(engine.totalHistorySynced(), 2);
    }
};

QTEST_MAIN(TestOnboardingFlow)
#include "test_onboarding_flow.moc"
