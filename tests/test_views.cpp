/*
 * Renders each popover screen offscreen from a real SyncEngine and checks it by QML object names,
 * texts, colours and geometry. It also saves a screenshot of each state. init builds a fresh
 * EngineFixture and PendingSignIn for every test. Each test then adjusts the fixture (credentials,
 * service handler, config, files) and calls makeEngine. Only after that does open() build
 * ViewActions and the PopoverWindow on top of the engine. Before a screen is saved, settle() waits
 * until the window's height matches its content. cleanup tears everything down in reverse order of
 * construction.
 */
#include "support/BrowserFixtures.h"
#include "support/EngineFixture.h"
#include "support/RecordingUrlOpener.h"
#include "support/ViewProbe.h"

#include "app/AppDelegate.h"
#include "app/OnboardingPresenter.h"
#include "app/PendingSignIn.h"
#include "app/PopoverWindow.h"
#include "app/ViewActions.h"
#include "core/settings/Config.h"
#include "core/settings/ConfigPaths.h"
#include "platform/BrowserDataAccessProbe.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QThreadPool>
#include <QUrlQuery>

using namespace ViewProbe;

namespace {

// Counts calls to show() and does nothing else. The settings test uses it to check that "Manage
// browser profiles" asks for onboarding exactly once, and init resets the count.
class CountingOnboarding : public OnboardingPresenter
{
public:
    void show() override { ++shown; }
    int shown = 0;
};

// Reads a colour property from a QML item by name. A null item gives an invalid QColor, so a
// missing item fails the comparison instead of crashing here.
QColor colourOf(QQuickItem *item, const char *property = "color")
{
    return item ? item->property(property).value<QColor>() : QColor();
}

// Compares the red, green and blue channels within 0.01 each and ignores alpha. This lets
// float-built colours match QML values stored in 8 bits: 0.93 is kept as 237/255 ≈ 0.9294, which
// is off by less than 0.001.
bool sameColour(const QColor &a, const QColor &b)
{
    return qAbs(a.redF() - b.redF()) < 0.01 && qAbs(a.greenF() - b.greenF()) < 0.01
        && qAbs(a.blueF() - b.blueF()) < 0.01;
}

// The reference colours of the status dot that the tests check: accent while syncing or paused,
// live while listening, alarm when something needs attention.
const QColor kAccent = QColor::fromRgbF(0.93f, 0.61f, 0.22f);
const QColor kLive = QColor::fromRgbF(0.38f, 0.76f, 0.49f);
const QColor kAlarm = QColor::fromRgbF(0.82f, 0.36f, 0.31f);

// A port on 127.0.0.1 that nothing listens on.
quint16 closedPort()
{
    // Port 0 lets the system pick a free port, and the server closes when it is destroyed on
    // return. A failed listen returns 0, which serviceUnreachable rejects.
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

} // namespace

// Every popover screen rendered offscreen on a real engine in a chosen state,
// saved under build/screens, and checked for what a person would see.
class TestViews : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineFixture> m_fixture;
    RecordingUrlOpener m_opener;
    BrowserDataAccessProbe m_fullDiskAccess;
    // Recreated in init so each test starts with no pending sign-in state. ViewActions and
    // AppDelegate hold it by reference.
    std::unique_ptr<PendingSignIn> m_pending;
    CountingOnboarding m_onboarding;
    std::unique_ptr<ViewActions> m_actions;
    // Destroyed before m_actions in cleanup, because the popover is built on the actions and on
    // the engine.
    std::unique_ptr<PopoverWindow> m_popover;

    SyncEngine &engine() { return m_fixture->engine(); }
    QQuickItem *root() { return m_popover->rootItem(); }
    QQuickView *window() { return m_popover->view(); }

    // Call this only after makeEngine, because the popover binds to the engine. Each call builds
    // new actions and a new popover. It returns false if QML gave no root item or the window never
    // became exposed.
    bool open()
    {
        m_actions = std::make_unique<ViewActions>(m_opener, m_fullDiskAccess, *m_pending, m_onboarding);
        m_popover = std::make_unique<PopoverWindow>(engine(), *m_actions);
        m_popover->showAsWindow();
        return root() && QTest::qWaitForWindowExposed(window());
    }

    // Waits until the window has the height of its content, as seen in a
    // frame drawn since: layouts update while a frame is prepared, and the
    // window follows the size they give it a round of events later.
    bool settle()
    {
        // Each attempt asks for a new frame and waits until it is swapped, so the height check
        // sees the layout after it ran. qCeil matches the window's whole-pixel height to a
        // fractional implicit height: 412.5 needs a 413-pixel window.
        return QTest::qWaitFor(
            [this] {
                QSignalSpy drawn(window(), &QQuickWindow::frameSwapped);
                window()->update();
                return drawn.wait(5000) && window()->height() == qCeil(root()->implicitHeight());
            },
            20000);
    }

    // Holds the service's answers for these paths until the test ends, so a
    // run stays in progress.
    void holdRequestsTo(const QStringList &paths)
    {
        // The handler replaces the fixture's own. Held paths get no answer, so their requests stay
        // pending. Analysis and screenshot upload get the fixture's usual answers, and every other
        // path gets 200 with an empty JSON object.
        m_fixture->service.setHandler([paths](const FakeService::Request &request) {
            if (paths.contains(request.path))
                return FakeService::Response::noAnswer();
            if (request.path == QLatin1String("/api/ai/analyze"))
                return EngineFixture::analysisAnswer();
            if (request.path == QLatin1String("/api/screenshots"))
                return EngineFixture::storedAnswer();
            return FakeService::Response::json(200, "{}");
        });
    }

    // One Chromium profile with one fresh visit, enabled for history sync.
    void enableBrowserProfile()
    {
        // The history file lives under the test home, where init removes it again. Its single
        // visit is a minute old.
        const QString history = QDir::homePath() + QStringLiteral("/.config/chromium/Default/History");
        QVERIFY(BrowserFixtures::createChromiumHistory(
            history,
            {{QStringLiteral("https://example.org/read"), QStringLiteral("Read"), 1,
              BrowserFixtures::chromiumTime(QDateTime::currentDateTimeUtc().addSecs(-60))}}));
        // Only the list of enabled profiles changes; the rest of the saved configuration is loaded
        // and kept.
        Config::Data data = Config::load();
        data.enabledBrowserProfiles = {{BrowserKind::chromium, QStringLiteral("Default"), QStringLiteral("Chromium")}};
        Config::save(data);
    }

private Q_SLOTS:
    void init()
    {
        // A new fixture for every test. Tests change it as they need before they call makeEngine.
        m_fixture = std::make_unique<EngineFixture>();
        m_pending = std::make_unique<PendingSignIn>();
        m_onboarding.shown = 0;
        // Clears the URLs recorded by the previous test, so openedUrls() counts start at zero.
        m_opener = RecordingUrlOpener();
        // Removes the Chromium history that enableBrowserProfile writes, so one test's profile
        // does not show up in the next.
        QDir(QDir::homePath() + QStringLiteral("/.config/chromium")).removeRecursively();
    }

    void cleanup()
    {
        // Popover first, then actions, then the worker threads are drained, and the fixture goes
        // last. This way nothing still running touches the engine after the fixture is gone.
        m_popover.reset();
        m_actions.reset();
        // A scan of the in-memory library may still run on a worker thread.
        QThreadPool::globalInstance()->waitForDone();
        m_fixture.reset();
    }

    void signedOutShowsSignInAndACallbackSwitchesToTheDashboard()
    {
        // The token is deleted before makeEngine, so the engine starts signed out.
        m_fixture->credentials.deleteToken();
        m_fixture->makeEngine();
        QVERIFY(open());
        QVERIFY(settle());
        QVERIFY(saveScreen(window(), QStringLiteral("signed-out")));

        // The panel has a fixed width of 340, which the account-line test also relies on.
        QCOMPARE(window()->width(), 340);
        const QStringList texts = visibleTexts(root());
        for (const char *expected :
             {"est. ∞ · a personal archive", "halvest", "Sign in to continue", "opens", "127.0.0.1", "in your browser"})
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        QVERIFY(!isShown(root(), QStringLiteral("memoriesCount")));
        QQuickItem *tagline = find(root(), QStringLiteral("tagline"));
        QVERIFY(tagline);
        // The tagline must wrap onto more than one line inside that width without being cut off.
        QVERIFY(tagline->property("lineCount").toInt() > 1);
        QVERIFY(!tagline->property("truncated").toBool());

        // The button opens the sign-in page with a fresh pending sign-in.
        click(window(), find(root(), QStringLiteral("signInButton")));
        QCOMPARE(m_opener.openedUrls().size(), 1);
        const QUrl opened = m_opener.openedUrls().constFirst();
        // Without its query, the opened URL must be the service base plus /auth/desktop. Its state
        // parameter must be one that PendingSignIn issued, and the callback below sends it back.
        QCOMPARE(opened.toString(QUrl::RemoveQuery), m_fixture->service.baseUrl() + QStringLiteral("/auth/desktop"));
        const QString state = QUrlQuery(opened).queryItemValue(QStringLiteral("state"));
        QVERIFY(m_pending->matches(state));

        // The callback arrives while the popover is open: it turns into the
        // dashboard by itself.
        AppDelegate delegate(engine(), *m_pending, m_onboarding);
        delegate.applicationDidFinishLaunching();
        // The callback carries the same state, so it is accepted. The open popover must switch to
        // the dashboard without being reopened or hidden.
        delegate.handleURL(QStringLiteral("halvest://auth-callback?token=hv_fresh&state=") + state);
        QTRY_VERIFY(isShown(root(), QStringLiteral("memoriesCount")));
        QVERIFY(window()->isVisible());
        QVERIFY(settle());
        QVERIFY(saveScreen(window(), QStringLiteral("after-callback")));
    }

    void signInWithoutConfigOpensTheDefaultService()
    {
        m_fixture->credentials.deleteToken();
        // With the config file gone, the engine uses its default endpoint, which the expected URL
        // below shows.
        QFile::remove(Config::configFile());
        m_fixture->makeEngine();
        QVERIFY(open());
        click(window(), find(root(), QStringLiteral("signInButton")));
        QCOMPARE(m_opener.openedUrls().size(), 1);
        QCOMPARE(m_opener.openedUrls().constFirst().toString(QUrl::RemoveQuery),
                 QStringLiteral("http://127.0.0.1:8750/auth/desktop"));
    }

    void newUserWithAnEmptyArchive()
    {
        // With access denied there are no profiles, and the access card must still be hidden.
        m_fixture->access.setGranted(false); // no profiles: no card all the same
        m_fixture->makeEngine();
        QVERIFY(open());
        QVERIFY(settle());
        QVERIFY(saveScreen(window(), QStringLiteral("dashboard-empty")));

        QCOMPARE(text(root(), QStringLiteral("memoriesCount")), QStringLiteral("0"));
        const QStringList texts = visibleTexts(root());
        for (const char *expected :
             {"memories", "screenshots", "visits", "never synced", "Listening", "Open dashboard", "an index of you"})
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        // An empty archive shows no sources cell, no recent list or hairline, no error banner and
        // no access card.
        QVERIFY(!texts.contains(QStringLiteral("sources")));
        QVERIFY(!isShown(root(), QStringLiteral("sourcesCell")));
        QVERIFY(!isShown(root(), QStringLiteral("recentSection")));
        QVERIFY(!isShown(root(), QStringLiteral("recentHairline")));
        QVERIFY(!isShown(root(), QStringLiteral("errorBanner")));
        QVERIFY(!isShown(root(), QStringLiteral("fullDiskAccessCard")));
        QQuickItem *dot = find(root(), QStringLiteral("statusDot"));
        QVERIFY(sameColour(colourOf(dot), kLive));
        // The halo around the dot animates while the engine is listening.
        QVERIFY(dot->property("haloRunning").toBool());

        click(window(), find(root(), QStringLiteral("openDashboard")));
        QCOMPARE(m_opener.openedUrls().constLast().toString(),
                 m_fixture->service.baseUrl() + QStringLiteral("/dashboard"));
    }

    void syncingScreenshotsAndHistory()
    {
        enableBrowserProfile();
        // One screenshot is queued so the screenshot run has something to upload.
        m_fixture->addScreenshot(QStringLiteral("held"), 1);
        // The analysis and history requests get no answer, so both runs stay in progress while the
        // screen is checked.
        holdRequestsTo({QStringLiteral("/api/ai/analyze"), QStringLiteral("/api/memories/history")});
        m_fixture->makeEngine();
        QVERIFY(open());
        engine().startScreenshotSync();
        // Posted through the engine's event loop; the returned task is dropped and progress is
        // followed through isSyncingHistory().
        QMetaObject::invokeMethod(&engine(), [this] { (void)engine().runHistorySync(); });
        // Both flags must be set together for the status text to name screenshots and history at
        // once.
        QTRY_VERIFY(engine().isSyncing() && engine().isSyncingHistory());
        QVERIFY(settle());
        QVERIFY(saveScreen(window(), QStringLiteral("dashboard-syncing")));

        QCOMPARE(text(root(), QStringLiteral("statusText")), QStringLiteral("Indexing screenshots & history…"));
        QQuickItem *dot = find(root(), QStringLiteral("statusDot"));
        QVERIFY(sameColour(colourOf(dot), kAccent));
        QVERIFY(dot->property("haloRunning").toBool());
        QVERIFY(isShown(root(), QStringLiteral("sourcesCell")));

        // "Sync now" does nothing while a run is in progress.
        QQuickItem *syncNow = find(root(), QStringLiteral("syncNowButton"));
        QVERIFY(syncNow->property("disabled").toBool());
        // Waits until both held requests have reached the service, so the request count taken
        // below no longer grows on its own.
        QTRY_VERIFY(!m_fixture->requestsTo(QStringLiteral("/api/ai/analyze")).isEmpty()
                    && !m_fixture->requestsTo(QStringLiteral("/api/memories/history")).isEmpty());
        // The click is delivered at once: a button that took it would have
        // said so (and called the engine) before click() returns.
        const qsizetype before = m_fixture->service.requests().size();
        // The button is a QML item, so the spy connects to its clicked signal by signature string.
        QSignalSpy clicked(syncNow, SIGNAL(clicked()));
        QVERIFY(clicked.isValid());
        click(window(), syncNow);
        // No click reached the button, both runs are still going, and the service saw no new
        // request.
        QCOMPARE(clicked.count(), 0);
        QVERIFY(engine().isSyncing() && engine().isSyncingHistory());
        QCOMPARE(m_fixture->service.requests().size(), before);
    }

    void pausedWithAnEarlierError()
    {
        // With this failure set, setLaunchAtLogin records the error in lastError instead of
        // succeeding, and the dashboard starts in the "Needs attention" state.
        m_fixture->loginItem.setFailure(QStringLiteral("the autostart folder is read-only"));
        m_fixture->makeEngine();
        engine().setLaunchAtLogin(true);
        QVERIFY(!engine().lastError().isEmpty());
        QVERIFY(open());
        QCOMPARE(text(root(), QStringLiteral("statusText")), QStringLiteral("Needs attention"));
        QVERIFY(sameColour(colourOf(find(root(), QStringLiteral("statusDot"))), kAlarm));

        // Pausing keeps the earlier error in the banner. Only the status changes to Paused,
        // without the halo.
        click(window(), find(root(), QStringLiteral("pauseButton")));
        QVERIFY(engine().isPaused());
        QVERIFY(settle());
        QVERIFY(saveScreen(window(), QStringLiteral("dashboard-paused-error")));

        QCOMPARE(text(root(), QStringLiteral("statusText")), QStringLiteral("Paused"));
        QQuickItem *dot = find(root(), QStringLiteral("statusDot"));
        QVERIFY(sameColour(colourOf(dot), kAccent)); // warn has the accent's value
        QVERIFY(!dot->property("haloRunning").toBool());
        QCOMPARE(text(root(), QStringLiteral("errorText")),
                 QStringLiteral("Failed to update login item: the autostart folder is read-only"));
        QVERIFY(isShown(root(), QStringLiteral("errorBanner")));
        QCOMPARE(find(root(), QStringLiteral("pauseButton"))->property("help").toString(),
                 QStringLiteral("Resume syncing"));

        // A long message wraps inside the banner.
        QQuickItem *error = find(root(), QStringLiteral("errorText"));
        // The long message needs at least two lines, and none of it may be truncated.
        QVERIFY(error->property("lineCount").toInt() >= 2);
        QVERIFY(!error->property("truncated").toBool());
    }

    // "Sync now" with the service stopped: the row names the address and
    // the banner says how to start it; the service answering clears both.
    void serviceUnreachable()
    {
        const quint16 port = closedPort();
        QVERIFY(port != 0);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
        Config::Data data = Config::load();
        data.apiEndpoint = QStringLiteral("http://") + address;
        Config::save(data);
        m_fixture->makeEngine();
        QVERIFY(open());
        QSignalSpy changes(&engine(), &SyncEngine::statusChanged);
        click(window(), find(root(), QStringLiteral("syncNowButton")));
        // Waits on each statusChanged until the state reaches serviceUnreachable, because other
        // states can come first. Each wait may take up to 20 s.
        while (engine().status().state != SyncStatus::State::serviceUnreachable)
            QVERIFY(changes.wait(20000));
        QVERIFY(settle());
        QVERIFY(saveScreen(window(), QStringLiteral("dashboard-unreachable")));

        QQuickItem *status = find(root(), QStringLiteral("statusText"));
        QCOMPARE(status->property("text").toString(), QStringLiteral("Can't reach the archive service at ") + address);
        QVERIFY(!status->property("truncated").toBool());
        QQuickItem *dot = find(root(), QStringLiteral("statusDot"));
        QVERIFY(sameColour(colourOf(dot), kAlarm));
        QVERIFY(!dot->property("haloRunning").toBool());
        QVERIFY(isShown(root(), QStringLiteral("errorBanner")));
        QVERIFY(text(root(), QStringLiteral("errorText"))
                    .contains(QStringLiteral("systemctl --user start halvest-server.socket")));
        // neverSynced is still shown, because no run has succeeded yet.
        QVERIFY(isShown(root(), QStringLiteral("neverSynced")));

        // The saved endpoint is pointed back at the fake service before the second click. The
        // checks that follow show the next run reaching it and clearing the error.
        data.apiEndpoint = m_fixture->service.baseUrl();
        Config::save(data);
        click(window(), find(root(), QStringLiteral("syncNowButton")));
        QTRY_COMPARE_WITH_TIMEOUT(text(root(), QStringLiteral("statusText")), QStringLiteral("Listening"), 20000);
        QTRY_VERIFY(isShown(root(), QStringLiteral("lastSync")));
        QCOMPARE(text(root(), QStringLiteral("lastSync")), QStringLiteral("just now"));
        QVERIFY(!isShown(root(), QStringLiteral("errorBanner")));
        QVERIFY(sameColour(colourOf(find(root(), QStringLiteral("statusDot"))), kLive));
    }

    // The service refused the token on "Sync now": the sign-in screen says why.
    void revokedSignIn()
    {
        // Every request is answered with 401, so the first call made by Sync now is refused.
        m_fixture->service.setHandler(
            [](const FakeService::Request &) { return FakeService::Response::json(401, "{}"); });
        m_fixture->makeEngine();
        QVERIFY(open());
        click(window(), find(root(), QStringLiteral("syncNowButton")));
        QTRY_VERIFY_WITH_TIMEOUT(isShown(root(), QStringLiteral("signInNotice")), 20000);
        QVERIFY(settle());
        QVERIFY(saveScreen(window(), QStringLiteral("signed-out-revoked")));
        QCOMPARE(text(root(), QStringLiteral("signInNoticeText")),
                 QStringLiteral("Your sign-in was revoked or has expired. Sign in again."));
        QVERIFY(isShown(root(), QStringLiteral("signInButton")));
        QQuickItem *notice = find(root(), QStringLiteral("signInNoticeText"));
        QVERIFY(!notice->property("truncated").toBool());
    }

    // The callback came but there is no keyring to keep the token in.
    void credentialStoreMissing()
    {
        m_fixture->credentials.deleteToken();
        // The credential store reports itself unavailable, so saving the token from the callback
        // cannot succeed.
        m_fixture->credentials.setAvailable(false);
        m_fixture->makeEngine();
        QVERIFY(open());
        QVERIFY(!isShown(root(), QStringLiteral("signInNotice")));
        AppDelegate delegate(engine(), *m_pending, m_onboarding);
        delegate.applicationDidFinishLaunching();
        // begin() issues a fresh state and the callback carries it, so the callback is accepted.
        // The notice then comes from storing the token, not from a state mismatch.
        delegate.handleURL(QStringLiteral("halvest://auth-callback?token=hv_nowhere&state=") + m_pending->begin());
        QTRY_VERIFY(isShown(root(), QStringLiteral("signInNotice")));
        QVERIFY(settle());
        QVERIFY(saveScreen(window(), QStringLiteral("signed-out-no-keyring")));
        const QString notice = text(root(), QStringLiteral("signInNoticeText"));
        QVERIFY2(notice.startsWith(QStringLiteral(
                     "Halvest keeps your sign-in in your desktop's keyring (Secret Service), which is not available.")),
                 qPrintable(notice));
        QVERIFY(notice.contains(QStringLiteral("gnome-keyring")));
        QVERIFY(isShown(root(), QStringLiteral("signInButton")));
        QVERIFY(!find(root(), QStringLiteral("signInNoticeText"))->property("truncated").toBool());
    }

    void twentyRecentUploads()
    {
        Config::Data data = Config::load();
        // The last sync is set to one day ago, with the current millisecond part subtracted. For
        // example, 12:00:05.734 becomes about 12:00:05.000 a day earlier.
        data.lastSyncDate
            = QDateTime::currentDateTimeUtc().addDays(-1).addMSecs(-QDateTime::currentDateTimeUtc().time().msec());
        Config::save(data);
        // Twenty screenshots whose second argument runs from 30 to 49, the range the "min ago"
        // pattern below accepts.
        for (int i = 0; i < 20; ++i)
            m_fixture->addScreenshot(QStringLiteral("shot-%1").arg(i), 30 + i);
        m_fixture->makeEngine();
        // One run finishes before the popover opens, so the engine already holds twenty recent
        // uploads when the view first binds.
        EngineFixture::wait(engine().runSync());
        QCOMPARE(engine().recentUploads().size(), 20);
        QVERIFY(open());
        QVERIFY(settle());
        QVERIFY(saveScreen(window(), QStringLiteral("dashboard-recent")));

        QCOMPARE(text(root(), QStringLiteral("memoriesCount")), QStringLiteral("20"));
        QCOMPARE(text(root(), QStringLiteral("recentTotal")), QStringLiteral("20 total"));
        const QStringList texts = visibleTexts(root());
        // Only four of the twenty uploads get rows, numbered 01 to 04, and there is no 05.
        QCOMPARE(texts.count(QStringLiteral("Screenshot")), 4);
        for (const char *number : {"01", "02", "03", "04"})
            QVERIFY2(texts.contains(QLatin1String(number)), number);
        QVERIFY(!texts.contains(QStringLiteral("05")));
        QCOMPARE(texts.count(QStringLiteral("1280×800")), 4);
        // Rows follow the engine's list, which is in the order uploads finished.
        static const QRegularExpression age(QStringLiteral("^(3\\d|4\\d) min ago$"));
        // The pattern accepts ages from 30 to 49 minutes, and exactly four rows must match.
        QCOMPARE(texts.filter(age).size(), 4);
        QVERIFY(!isShown(root(), QStringLiteral("neverSynced")));
        // "just now" is the time of the last sync, written by the run above.
        QVERIFY(texts.contains(QStringLiteral("just now")));
    }

    void settings_data()
    {
        QTest::addColumn<bool>("access");
        QTest::newRow("with browser data access") << true;
        QTest::newRow("without browser data access") << false;
    }

    void settings()
    {
        QFETCH(bool, access);
        // Data-driven: the same screen is checked once with browser data access and once without.
        m_fixture->access.setGranted(access);
        m_fixture->makeEngine();
        // Who is signed in is what the service said at the last check.
        QVERIFY(QCoro::waitFor(engine().checkSignIn()));
        QVERIFY(open());
        click(window(), find(root(), QStringLiteral("settingsButton")));
        QTRY_VERIFY(isShown(root(), QStringLiteral("intervalSlider")));
        QVERIFY(settle());
        QVERIFY(
            saveScreen(window(), access ? QStringLiteral("settings-access") : QStringLiteral("settings-no-access")));

        const QStringList texts = visibleTexts(root());
        for (const char *expected :
             {"settings", "back", "Signed in as alice", "general", "Launch at login", "Start Halvest when you log in",
              "Sync interval", "15 min", "screenshots", "Screenshots access", "Indexed", "browser history",
              "Browser data access", "Sources", "Visits indexed", "Manage browser profiles", "Sign out",
              "Quit Halvest"})
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        QCOMPARE(text(root(), QStringLiteral("serviceAddress")),
                 m_fixture->service.baseUrl().mid(int(qstrlen("http://"))));
        QCOMPARE(find(root(), QStringLiteral("intervalSlider"))->property("value").toDouble(), 15.0);
        QQuickItem *accessRow = find(root(), QStringLiteral("fullDiskAccessRow"));
        QCOMPARE(accessRow->property("stateText").toString(),
                 access ? QStringLiteral("granted") : QStringLiteral("required"));
        // The state colour is live when access is granted and accent when it is required. The link
        // to open the settings is shown only when access is missing.
        QVERIFY(sameColour(colourOf(accessRow, "stateColor"), access ? kLive : kAccent));
        QCOMPARE(isShown(root(), QStringLiteral("openFullDiskAccessSettings")), !access);

        click(window(), find(root(), QStringLiteral("manageProfiles")));
        QCOMPARE(m_onboarding.shown, 1);
        click(window(), find(root(), QStringLiteral("backButton")));
        QTRY_VERIFY(isShown(root(), QStringLiteral("memoriesCount")));
    }

    // A service from before accounts names no one; a long name stays
    // inside the panel, and the address beside it.
    void settingsAccountLine_data()
    {
        QTest::addColumn<QString>("name"); // empty: a service from before accounts
        QTest::addColumn<QString>("shown");
        QTest::newRow("no name") << QString() << QStringLiteral("Signed in");
        QTest::newRow("long name") << QStringLiteral("maximiliane-von-und-zu-oberhausen-ruhrgebiet")
                                   << QStringLiteral("Signed in as maximiliane-von-und-zu-oberhausen-ruhrgebiet");
    }

    void settingsAccountLine()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        // With no name, every request is answered with 404, and accountName() must then be empty
        // so the line reads only "Signed in". With a name, the fixture's service reports it.
        if (name.isEmpty())
            m_fixture->service.setHandler(
                [](const FakeService::Request &) { return FakeService::Response::json(404, "{}"); });
        else
            m_fixture->accountName = name;
        m_fixture->makeEngine();
        QVERIFY(QCoro::waitFor(engine().checkSignIn()));
        QCOMPARE(engine().accountName(), name);
        QVERIFY(open());
        click(window(), find(root(), QStringLiteral("settingsButton")));
        QTRY_VERIFY(isShown(root(), QStringLiteral("signedInAs")));
        QVERIFY(settle());
        QVERIFY(saveScreen(window(),
                           name.isEmpty() ? QStringLiteral("settings-account-unnamed")
                                          : QStringLiteral("settings-account-long-name")));
        QCOMPARE(text(root(), QStringLiteral("signedInAs")), shown);
        QCOMPARE(window()->width(), 340);
        QQuickItem *signedIn = find(root(), QStringLiteral("signedInAs"));
        QQuickItem *address = find(root(), QStringLiteral("serviceAddress"));
        const auto inScene
            = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
        // The signed-in text must end at or before the left edge of the address. The address must
        // end within the 340-wide panel minus an 18-pixel margin, with 1 pixel of slack for
        // rounding.
        QVERIFY(inScene(signedIn).right() <= inScene(address).left());
        QVERIFY(inScene(address).right() <= 340 - 18 + 1);
        // Only the long name is cut off; the short "Signed in" fits.
        QCOMPARE(signedIn->property("truncated").toBool(), !name.isEmpty());
    }

    void launchAtLoginSwitchFollowsTheEngine()
    {
        m_fixture->makeEngine();
        QVERIFY(open());
        click(window(), find(root(), QStringLiteral("settingsButton")));
        QTRY_VERIFY(isShown(root(), QStringLiteral("launchAtLogin")));
        QQuickItem *toggle = find(root(), QStringLiteral("launchAtLogin"));
        // Launch at login starts off, and one click turns it on in both the engine and the switch.
        QVERIFY(!toggle->property("checked").toBool());
        click(window(), toggle);
        QVERIFY(engine().launchAtLogin());
        QVERIFY(toggle->property("checked").toBool());

        // When the desktop refuses, the switch goes back and says why.
        m_fixture->loginItem.setFailure(QStringLiteral("no autostart folder"));
        click(window(), toggle);
        QVERIFY(engine().launchAtLogin());
        QVERIFY(toggle->property("checked").toBool());
        QCOMPARE(engine().lastError(), QStringLiteral("Failed to update login item: no autostart folder"));
    }

    void sliderKeepsToFiveMinuteStepsAndRestartsARunningTimer()
    {
        m_fixture->makeEngine();
        QVERIFY(open());
        click(window(), find(root(), QStringLiteral("settingsButton")));
        QTRY_VERIFY(isShown(root(), QStringLiteral("intervalSlider")));
        QQuickItem *slider = find(root(), QStringLiteral("intervalSlider"));

        // Without a timer only the value changes.
        const QPointF left = slider->mapToScene(QPointF(0, slider->height() / 2));
        const QPointF right = slider->mapToScene(QPointF(slider->width(), slider->height() / 2));
        auto dragTo = [&](qreal fraction) {
            QQuickItem *handle = slider->property("handle").value<QQuickItem *>();
            const QPoint from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
            const QPoint to = (left + (right - left) * fraction).toPoint();
            QTest::mousePress(window(), Qt::LeftButton, {}, from);
            for (int step = 1; step <= 8; ++step)
                QTest::mouseMove(window(), from + (to - from) * step / 8);
            QTest::mouseRelease(window(), Qt::LeftButton, {}, to);
        };
        dragTo(-0.05);
        // Dragging past the left end gives the minimum of 300 seconds, shown as "5 min". No timer
        // is created, because none was running.
        QCOMPARE(engine().syncInterval(), 300.0);
        QCOMPARE(text(root(), QStringLiteral("intervalText")), QStringLiteral("5 min"));
        QVERIFY(!engine().hasSyncTimer());

        engine().startPeriodicSync();
        QVERIFY(engine().hasSyncTimer());
        QList<double> seen;
        // Records every interval emitted during the drags, so values in between are checked too,
        // not only the final one.
        connect(&engine(), &SyncEngine::syncIntervalChanged, this, [&] { seen.append(engine().syncInterval()); });
        dragTo(0.37);
        dragTo(1.05);
        // Past the right end the interval is the maximum of 3600 seconds. The running timer now
        // fires every 3,600,000 ms.
        QCOMPARE(engine().syncInterval(), 3600.0);
        QCOMPARE(engine().syncTimerIntervalMs(), 3600 * 1000);
        QCOMPARE(text(root(), QStringLiteral("intervalText")), QStringLiteral("60 min"));
        QVERIFY(!seen.isEmpty());
        for (double seconds : seen) {
            QVERIFY2(seconds >= 300 && seconds <= 3600, qPrintable(QString::number(seconds)));
            // qFuzzyCompare cannot compare with zero, so 1 is added to the remainder first. 1500 s
            // gives 0, then 1, and passes; 1520 s gives 20, then 21, and fails.
            QVERIFY2(qFuzzyCompare(std::fmod(seconds, 300.0) + 1, 1.0), qPrintable(QString::number(seconds)));
        }
    }

    void signOutNeedsConfirmationAndLandsOnSignIn()
    {
        m_fixture->makeEngine();
        QVERIFY(open());
        click(window(), find(root(), QStringLiteral("settingsButton")));
        QTRY_VERIFY(isShown(root(), QStringLiteral("signOut")));

        click(window(), find(root(), QStringLiteral("signOut")));
        // The first click only asks for confirmation. The engine stays signed in and the token is
        // kept until the choice is confirmed.
        QVERIFY(visibleTexts(root()).contains(QStringLiteral("Sign out?")));
        QVERIFY(engine().isAuthenticated());
        QVERIFY(saveScreen(window(), QStringLiteral("settings-confirm-sign-out")));
        click(window(), find(root(), QStringLiteral("cancelSignOut")));
        QVERIFY(isShown(root(), QStringLiteral("signOut")));
        QVERIFY(m_fixture->credentials.getToken().has_value());

        click(window(), find(root(), QStringLiteral("signOut")));
        click(window(), find(root(), QStringLiteral("confirmSignOut")));
        QTRY_VERIFY(isShown(root(), QStringLiteral("signInButton")));
        QVERIFY(!m_fixture->credentials.getToken().has_value());
        QVERIFY(!engine().isAuthenticated());
        // showSettings is cleared on sign-out, so the next sign-in lands on the dashboard.
        QVERIFY(!root()->property("showSettings").toBool());

        // Signing in again lands on the dashboard, not the settings.
        click(window(), find(root(), QStringLiteral("signInButton")));
        AppDelegate delegate(engine(), *m_pending, m_onboarding);
        delegate.applicationDidFinishLaunching();
        delegate.handleURL(QStringLiteral("halvest://auth-callback?token=hv_again"));
        QTRY_VERIFY(isShown(root(), QStringLiteral("memoriesCount")));
    }

    void quitIsAskedOfTheApplication()
    {
        m_fixture->makeEngine();
        QVERIFY(open());
        // Quit only emits quitRequested from the actions. The test checks that it was emitted
        // exactly once; nothing here ends the application.
        QSignalSpy quit(m_actions.get(), &ViewActions::quitRequested);
        click(window(), find(root(), QStringLiteral("settingsButton")));
        QTRY_VERIFY(isShown(root(), QStringLiteral("quit")));
        click(window(), find(root(), QStringLiteral("quit")));
        QCOMPARE(quit.count(), 1);
    }
};

QTEST_MAIN(TestViews)
#include "test_views.moc"
