/*
 * Drives the onboarding window end to end on a real engine built by EngineFixture.
 * OnboardingHarness shows the window and clicks its items, and the ViewProbe helpers find items
 * and read their texts. Each test starts from a reset home and a fresh fixture. It sets up fakes
 * such as credentials, screenshot library, browser data access or service handlers, then builds
 * the engine and window with open and moves the flow with goTo. Results are read back from the
 * saved Config, from the requests the fake service recorded and from the engine's state.
 */
#include "support/BrowserFixtures.h"
#include "support/EngineFixture.h"
#include "support/OnboardingHarness.h"
#include "support/TestSupport.h"
#include "support/ViewProbe.h"

#include "app/AppDelegate.h"
#include "app/HalvestApp.h"
#include "app/PopoverWindow.h"
#include "core/settings/Config.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;
using namespace ViewProbe;

namespace {

QColor colourOf(QQuickItem *item)
{
    // A null item gives an invalid QColor, so a missing bar compares unequal to the highlight
    // colour instead of crashing.
    return item ? item->property("color").value<QColor>() : QColor();
}

QStringList idsOf(const QList<BrowserProfileRef> &profiles)
{
    // Keeps the profiles' order, so the result can be compared directly with one entry of
    // reportedProfiles.
    QStringList ids;
    for (const BrowserProfileRef &profile : profiles)
        ids.append(profile.id());
    return ids;
}

// The profile ids of every profile report the service received, in order.
QList<QStringList> reportedProfiles(const EngineFixture &fixture)
{
    QList<QStringList> reports;
    // Each report body is JSON with a profiles array, and each entry's browser and profile_dir
    // values are joined with a colon. A body that does not parse still adds one empty list for its
    // request rather than being skipped.
    for (const FakeService::Request &request : fixture.requestsTo(QStringLiteral("/api/memories/browser-profiles"))) {
        QStringList ids;
        const QJsonArray profiles
            = QJsonDocument::fromJson(request.body).object().value(QStringLiteral("profiles")).toArray();
        for (const QJsonValue &profile : profiles) {
            const QJsonObject object = profile.toObject();
            ids.append(object.value(QStringLiteral("browser")).toString() + QLatin1Char(':')
                       + object.value(QStringLiteral("profile_dir")).toString());
        }
        reports.append(ids);
    }
    return reports;
}

// Five progress bars with only the first lit, which is the welcome page's state.
const QList<bool> kOnlyFirst{true, false, false, false, false};

// The flow's delays in the tests that check nothing moves once they passed.
constexpr std::chrono::milliseconds kShortDelay{30};

} // namespace

// The onboarding window on a real engine: each page rendered offscreen in a
// chosen state and saved under build/screens, the window's life, and what
// the pages save.
class TestOnboarding : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineFixture> m_fixture;
    // Built on the fixture's engine, so cleanup destroys it before the fixture.
    std::unique_ptr<OnboardingHarness> m_harness;

    SyncEngine &engine() { return m_fixture->engine(); }
    OnboardingHarness &ui() { return *m_harness; }
    QQuickItem *root() { return m_harness->root(); }
    OnboardingFlow *flow() { return m_harness->flow(); }

    // Builds the engine in the state the test has set up, and the window on it.
    bool open()
    {
        // The engine is built only here, after the test has configured the fixture's fakes.
        // Settings made after open do not reach the engine's start-up.
        m_fixture->makeEngine();
        m_harness = std::make_unique<OnboardingHarness>(engine());
        return m_harness->show();
    }

    // Moves the open window's flow to a page, as its buttons would.
    void goTo(OnboardingStep step)
    {
        // The target page must lie ahead of the current one, or the loop does not end. advance is
        // given the current step's value, as that page's own button would.
        while (flow()->step() != step)
            flow()->advance(flow()->stepValue());
    }

    // Saves the window once the current page's bar has finished turning blue.
    bool saveSettledScreen(const QString &name)
    {
        // The current page's bar animates to the palette's active highlight. qWaitFor polls for
        // its default timeout and returns false if the colour never arrives, so a missing bar and
        // a bar that never settles both fail the save.
        const QColor blue = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
        // The bar's name carries the step value, for example progressBar1 on the sign-in page.
        QQuickItem *bar = findAny(root(), QStringLiteral("progressBar%1").arg(flow()->stepValue()));
        if (!bar || !QTest::qWaitFor([&] { return colourOf(bar) == blue; }))
            return false;
        return saveScreen(ui().window(), name);
    }

    // Loads the saved configuration anew on every call, so checks see what the pages have saved
    // since the last call.
    static Config::Data config() { return Config::load(); }

    // Shows the profiles page and waits for its discovery. Discovery runs off
    // the main thread; until its answer is applied the page shows its empty
    // state.
    bool showProfilesPage()
    {
        // The spy is connected before the page is reached, so a discovery that finishes during
        // goTo is still counted.
        QSignalSpy discovered(ui().profiles(), &BrowserProfilesModel::discoveryFinished);
        goTo(OnboardingStep::browserProfiles);
        // If discovery has already finished, the page is ready. Otherwise the empty state must be
        // visible while the test waits for the signal, which times out after the spy's default
        // wait.
        if (discovered.isEmpty()) {
            QQuickItem *empty = findAny(root(), QStringLiteral("emptyState"));
            if (!empty || !empty->isVisible() || !discovered.wait())
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Tests reset and write files under the home folder. This refuses to run unless home
        // points at a folder whose path carries the test marker.
        QVERIFY(QDir::homePath().contains(QLatin1String("halvest-test-")));
        // With XDG_CONFIG_HOME unset, config paths derive from the temporary home.
        qunsetenv("XDG_CONFIG_HOME");
        // As in the application: the tray stays when the last window closes.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        // The home is reset before the fixture is built, so the engine starts on empty browser
        // folders and config.
        BrowserFixtures::resetHome();
        m_fixture = std::make_unique<EngineFixture>();
    }

    void cleanup()
    {
        // The harness goes first because it holds the fixture's engine.
        m_harness.reset();
        m_fixture.reset();
    }

    // --- The window -----------------------------------------------------

    void windowLife_data()
    {
        // Each row lists the actions to apply in order. It then gives the expected results:
        // whether the controller is open, how many distinct windows were shown, the page index if
        // open, and whether onboarding is saved as completed.
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("windowsBuilt");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("completed");

        // Showing twice brings back the same window still on page 1, the page reached by the
        // single advance.
        QTest::newRow("show twice: one window, brought forward, keeps its page")
            << QStringList{"show", "advance", "show"} << true << 1 << 1 << false;
        QTest::newRow("closed by the title bar: tray only, not completed")
            << QStringList{"show", "advance", "close"} << false << 1 << 0 << false;
        // finish goes to the profiles page and presses Skip, which completes onboarding and closes
        // the window.
        QTest::newRow("finished: completed and closed") << QStringList{"show", "finish"} << false << 1 << 0 << true;
        QTest::newRow("reopened after finishing: a new window at the welcome page")
            << QStringList{"show", "finish", "show"} << true << 2 << 0 << true;
        // Two advances before closing still give page 0 on the next show, so a closed window's
        // page is not carried over.
        QTest::newRow("reopened after closing: a new window at the welcome page")
            << QStringList{"show", "advance", "advance", "close", "show"} << true << 2 << 0 << false;
    }

    void windowLife()
    {
        QFETCH(QStringList, actions);
        QFETCH(bool, open);
        QFETCH(int, windowsBuilt);
        QFETCH(int, step);
        QFETCH(bool, completed);

        m_fixture->makeEngine();
        m_harness = std::make_unique<OnboardingHarness>(engine());
        // Collects the window pointer after each show, so showing an already open window adds
        // nothing new.
        QSet<QQuickView *> built;
        for (const QString &action : actions) {
            if (action == QLatin1String("show")) {
                QVERIFY(ui().show());
                built.insert(ui().window());
            } else if (action == QLatin1String("advance")) {
                flow()->advance(flow()->stepValue());
            } else if (action == QLatin1String("close")) {
                // What the window manager does for the close button.
                QVERIFY(ui().window()->close());
            } else if (action == QLatin1String("finish")) {
                // Skip on the last page completes onboarding without saving a choice of profiles,
                // as skipSavesNothing checks.
                goTo(OnboardingStep::browserProfiles);
                QVERIFY(ui().click(QStringLiteral("skipButton")));
            }
        }

        QCOMPARE(ui().controller().isOpen(), open);
        QCOMPARE(int(built.size()), windowsBuilt);
        QCOMPARE(config().hasCompletedOnboarding, completed);
        // Closing settles through the event loop, hence the retrying compare. Only visible normal
        // windows across the application are counted.
        QTRY_COMPARE(OnboardingHarness::visibleNormalWindows(), open ? 1 : 0);
        if (!open)
            return;
        QQuickView *window = ui().window();
        QCOMPARE(flow()->stepValue(), step);
        QCOMPARE(window->title(), QStringLiteral("Welcome to Halvest"));
        // A fixed 520 by 540 window: its minimum and maximum size are equal, and it offers a close
        // button but neither minimise nor maximise.
        QCOMPARE(window->size(), QSize(520, 540));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(window->flags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!window->flags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!window->flags().testFlag(Qt::WindowMaximizeButtonHint));
        const QRect screen = window->screen()->availableGeometry();
        // The window is centred on its screen's available geometry, not on the full screen.
        QCOMPARE(window->geometry().center(), screen.center());
    }

    void manageBrowserProfilesReopensAtTheWelcomePage()
    {
        // Onboarding is saved as completed before the engine is built. The last check confirms
        // that reopening from the popover does not clear it.
        Config::Data done = config();
        done.hasCompletedOnboarding = true;
        Config::save(done);
        m_fixture->makeEngine();
        m_harness = std::make_unique<OnboardingHarness>(engine());
        auto popover = std::make_unique<PopoverWindow>(engine(), ui().actions());
        popover->showAsWindow();
        // Setting showSettings on the popover's root opens its settings, and the manage entry
        // appears only after QML has updated, hence the retrying find.
        popover->rootItem()->setProperty("showSettings", true);
        QVERIFY(QTest::qWaitForWindowExposed(popover->view()));
        QTRY_VERIFY(find(popover->rootItem(), QStringLiteral("manageProfiles")));

        click(popover->view(), find(popover->rootItem(), QStringLiteral("manageProfiles")));
        QVERIFY(ui().controller().isOpen());
        QVERIFY(QTest::qWaitForWindowExposed(ui().window()));
        QCOMPARE(flow()->step(), OnboardingStep::welcome);
        QCOMPARE(ui().progress(), kOnlyFirst);
        QVERIFY(config().hasCompletedOnboarding);
    }

    void startingHalvestAgainBringsTheOpenWindowForward()
    {
        m_fixture->makeEngine();
        RecordingUrlOpener opener;
        // Uses the full application object rather than the harness, so that a second start's
        // message reaches the real onboarding controller.
        HalvestApp app(engine(), opener);
        app.onboarding().show();
        QQuickView *window = app.onboarding().window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Advancing from step value 0, the welcome page, lands on the sign-in page.
        app.onboarding().flow()->advance(0);

        // A message as from a second start of the application, carrying an activation token. It
        // must bring the same window forward on the same page and leave the popover hidden.
        app.handleMessage({QString(), QByteArrayLiteral("activation-token")});
        QCOMPARE(app.onboarding().window(), window);
        QCOMPARE(app.onboarding().flow()->step(), OnboardingStep::signIn);
        QVERIFY(!app.popover().isVisible());
        QCOMPARE(OnboardingHarness::visibleNormalWindows(), 1);
    }

    // --- Pages ----------------------------------------------------------

    void welcomePage()
    {
        QVERIFY(open());
        QVERIFY(saveSettledScreen(QStringLiteral("onboarding-welcome")));

        // One bool per progress bar: five pages, and only the welcome bar lit.
        QCOMPARE(ui().progress(), kOnlyFirst);
        const QStringList texts = visibleTexts(root());
        for (const char *expected :
             {"Your memory, unified.",
              "Halvest quietly collects your screenshots and browser history, turns them into searchable memories, and "
              "plots them on a living map of what you've been thinking about.",
              "Screenshots from your Screenshots folder", "Browser history from Chrome, Firefox, Chromium, and more",
              "Semantic search and an embeddings map", "Get started"})
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        QQuickItem *explanation = find(root(), QStringLiteral("welcomeExplanation"));
        // The explanation must wrap onto more than one line and still be shown whole.
        QVERIFY(explanation->property("lineCount").toInt() > 1);
        QVERIFY(!explanation->property("truncated").toBool());

        QVERIFY(ui().click(QStringLiteral("getStartedButton")));
        QCOMPARE(flow()->step(), OnboardingStep::signIn);
        // After Get started, the first two bars are lit. The list changes through bindings, hence
        // the retry.
        QTRY_COMPARE(ui().progress(), (QList<bool>{true, true, false, false, false}));
        // The bar turns blue, the rest stay grey.
        const QColor blue = QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
        // progressBar1 is the sign-in page's bar, and the one after it stays grey.
        QTRY_COMPARE(colourOf(findAny(root(), QStringLiteral("progressBar1"))), blue);
        QVERIFY(colourOf(findAny(root(), QStringLiteral("progressBar2"))) != blue);
    }

    void signInByCallback_data()
    {
        QTest::addColumn<bool>("pressContinue");
        QTest::newRow("moves on by itself") << false;
        QTest::newRow("Continue pressed before it does") << true;
    }

    void signInByCallback()
    {
        // In one row the flow moves on by itself after sign-in. In the other, Continue is pressed
        // before that delay ends.
        QFETCH(bool, pressContinue);
        // Without a stored token the engine is not authenticated, so the page shows the sign-in
        // button instead of Continue.
        m_fixture->credentials.deleteToken();
        QVERIFY(open());
        goTo(OnboardingStep::signIn);
        QTRY_VERIFY(isShown(root(), QStringLiteral("signInButton")));
        if (!pressContinue)
            QVERIFY(saveSettledScreen(QStringLiteral("onboarding-signin-waiting")));

        QCOMPARE(text(root(), QStringLiteral("signInTitle")), QStringLiteral("Sign in to Halvest"));
        QCOMPARE(text(root(), QStringLiteral("signInExplanation")),
                 QStringLiteral("We'll open 127.0.0.1 in your browser. Sign in with a magic link, and we'll hand the "
                                "session back here automatically."));
        QVERIFY(isShown(root(), QStringLiteral("waitingLine")));
        QVERIFY(!isShown(root(), QStringLiteral("continueButton")));
        // Keeps the waiting colour to show that the symbol changes once signed in.
        const QColor waitingBlue = colourOf(find(root(), QStringLiteral("signInSymbol")));

        // The button opens the service's page for a new pending sign-in and
        // leaves the page as it is.
        QVERIFY(ui().click(QStringLiteral("signInButton")));
        // Exactly one URL is opened. Without its query it must be the service base followed by
        // /auth/desktop.
        QCOMPARE(ui().opener().openedUrls().size(), 1);
        const QUrl opened = ui().opener().openedUrls().constFirst();
        QCOMPARE(opened.toString(QUrl::RemoveQuery), m_fixture->service.baseUrl() + QStringLiteral("/auth/desktop"));
        // The state query value ties the callback to this pending sign-in. The same value is put
        // into the callback below.
        const QString state = QUrlQuery(opened).queryItemValue(QStringLiteral("state"));
        QVERIFY(ui().pendingSignIn().matches(state));
        QCOMPARE(flow()->step(), OnboardingStep::signIn);
        QVERIFY(isShown(root(), QStringLiteral("waitingLine")));

        // The callback arrives through the same pending sign-in as the popover's.
        QSignalSpy moves(flow(), &OnboardingFlow::stepChanged);
        // The delegate gets the same pending sign-in and controller as the window, so a callback
        // it handles updates this page.
        AppDelegate delegate(engine(), ui().pendingSignIn(), ui().controller());
        delegate.applicationDidFinishLaunching();
        const QString callback = QStringLiteral("halvest://auth-callback?token=hv_onboarded&state=") + state;
        delegate.handleURL(callback);
        QTRY_VERIFY(engine().isAuthenticated());
        QCOMPARE(text(root(), QStringLiteral("signInTitle")), QStringLiteral("Signed in"));
        QCOMPARE(text(root(), QStringLiteral("signInExplanation")),
                 QStringLiteral("You're connected. Continue to grant access to your screenshots and browser history."));
        QVERIFY(isShown(root(), QStringLiteral("continueButton")));
        QVERIFY(!isShown(root(), QStringLiteral("signInButton")));
        QVERIFY(!isShown(root(), QStringLiteral("waitingLine")));
        QVERIFY(colourOf(find(root(), QStringLiteral("signInSymbol"))) != waitingBlue);
        if (!pressContinue)
            QVERIFY(saveSettledScreen(QStringLiteral("onboarding-signin-done")));
        // No step change yet: the page first shows the signed-in state, and the move comes only
        // after the sign-in advance delay or a Continue press.
        QCOMPARE(moves.size(), 0);

        if (pressContinue)
            QVERIFY(ui().click(QStringLiteral("continueButton")));
        // Both rows end on the photos page, and the retry covers the advance delay when Continue
        // was not pressed.
        QTRY_COMPARE(flow()->step(), OnboardingStep::photos);

        // The same callback again, or a new sign-in, moves nothing further.
        flow()->setTimings(kShortDelay, OnboardingFlow::kScreenshotAccessAdvanceDelay,
                           OnboardingFlow::kAccessCheckInterval);
        // With the short sign-in delay, waiting past it would show any move that the repeated
        // callback or the new sign-in scheduled.
        delegate.handleURL(callback);
        ui().pendingSignIn().begin();
        delegate.handleURL(QStringLiteral("halvest://auth-callback?token=hv_again"));
        QVERIFY(TestSupport::waitPast(kShortDelay));
        QCOMPARE(flow()->step(), OnboardingStep::photos);
        // The single move recorded is the one to the photos page.
        QCOMPARE(moves.size(), 1);
        // Three bars lit for the third page.
        QCOMPARE(ui().progress(), (QList<bool>{true, true, true, false, false}));
    }

    // The callback came, but the desktop has no keyring to keep the token
    // in: the page says so instead of waiting on.
    void signInWithoutAKeyringSaysSo()
    {
        m_fixture->credentials.deleteToken();
        // The fake credential store is marked unavailable, so the token from the callback cannot
        // be kept.
        m_fixture->credentials.setAvailable(false);
        QVERIFY(open());
        goTo(OnboardingStep::signIn);
        QTRY_VERIFY(isShown(root(), QStringLiteral("signInButton")));
        QVERIFY(!isShown(root(), QStringLiteral("signInProblem")));

        AppDelegate delegate(engine(), ui().pendingSignIn(), ui().controller());
        delegate.applicationDidFinishLaunching();
        // begin starts a pending sign-in and returns the state that the callback must carry.
        delegate.handleURL(QStringLiteral("halvest://auth-callback?token=hv_nowhere&state=")
                           + ui().pendingSignIn().begin());
        QTRY_VERIFY(isShown(root(), QStringLiteral("signInProblem")));
        QVERIFY(text(root(), QStringLiteral("signInProblem"))
                    .startsWith(QStringLiteral("Halvest keeps your sign-in in your desktop's keyring (Secret Service), "
                                               "which is not available.")));
        // Authentication fails and the page stays on sign-in, with the button still there for
        // another try.
        QVERIFY(!engine().isAuthenticated());
        QVERIFY(isShown(root(), QStringLiteral("signInButton")));
        QCOMPARE(flow()->step(), OnboardingStep::signIn);
        QVERIFY(saveSettledScreen(QStringLiteral("onboarding-signin-no-keyring")));
    }

    void signInAfterThePageWasLeftMovesNothing()
    {
        m_fixture->credentials.deleteToken();
        QVERIFY(open());
        // Timings are set before leaving the sign-in page, so any move that the late sign-in
        // scheduled would happen within the short delay.
        flow()->setTimings(kShortDelay, OnboardingFlow::kScreenshotAccessAdvanceDelay,
                           OnboardingFlow::kAccessCheckInterval);
        goTo(OnboardingStep::photos);
        AppDelegate delegate(engine(), ui().pendingSignIn(), ui().controller());
        delegate.applicationDidFinishLaunching();
        ui().pendingSignIn().begin();
        // The sign-in completes while the flow is already on photos. The engine authenticates, but
        // the step must not change.
        delegate.handleURL(QStringLiteral("halvest://auth-callback?token=hv_late"));
        QTRY_VERIFY(engine().isAuthenticated());
        QVERIFY(TestSupport::waitPast(kShortDelay));
        QCOMPARE(flow()->step(), OnboardingStep::photos);
    }

    void alreadySignedInWaitsForContinue()
    {
        // The fixture's token is left in place, so the page opens already signed in. It must wait
        // for Continue even after the short advance delay has passed.
        QVERIFY(open());
        flow()->setTimings(kShortDelay, OnboardingFlow::kScreenshotAccessAdvanceDelay,
                           OnboardingFlow::kAccessCheckInterval);
        goTo(OnboardingStep::signIn);
        QTRY_VERIFY(isShown(root(), QStringLiteral("continueButton")));
        QCOMPARE(text(root(), QStringLiteral("signInTitle")), QStringLiteral("Signed in"));
        QVERIFY(TestSupport::waitPast(kShortDelay));
        QCOMPARE(flow()->step(), OnboardingStep::signIn);
        QVERIFY(ui().click(QStringLiteral("continueButton")));
        QCOMPARE(flow()->step(), OnboardingStep::photos);
    }

    void screenshotsAccess_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::newRow("granted") << true;
        QTest::newRow("denied") << false;
    }

    void screenshotsAccess()
    {
        QFETCH(bool, granted);
        m_fixture->library.setAccessGranted(granted);
        // holdAccess keeps the library's answer pending until releaseAccess, so the requesting
        // state can be observed.
        m_fixture->library.holdAccess();
        QVERIFY(open());
        goTo(OnboardingStep::photos);
        QTRY_VERIFY(isShown(root(), QStringLiteral("grantButton")));
        QCOMPARE(text(root(), QStringLiteral("statusText")), QStringLiteral("Access required"));
        QVERIFY(visibleTexts(root()).contains(
            QStringLiteral("Halvest reads screenshots from your Screenshots folder and summarises them with AI. We "
                           "never touch any other pictures.")));
        QVERIFY(isShown(root(), QStringLiteral("skipButton")));

        // While the answer is pending the button says so and takes no clicks.
        QVERIFY(ui().click(QStringLiteral("grantButton")));
        // The button text updates through bindings, hence the retry.
        QTRY_COMPARE(text(root(), QStringLiteral("grantButton")), QStringLiteral("Requesting…"));
        // click returns false because the button is disabled while a request is pending.
        QVERIFY(!ui().click(QStringLiteral("grantButton")));
        // Calling the flow directly while a request is pending must not start another one, so the
        // library still counts a single request.
        flow()->requestScreenshotAccess();
        QCOMPARE(m_fixture->library.accessRequests(), 1);

        m_fixture->library.releaseAccess();
        QTRY_VERIFY(!flow()->isRequestingScreenshotAccess());
        QCOMPARE(engine().photosAccessGranted(), granted);
        const QString name = granted ? QStringLiteral("granted") : QStringLiteral("denied");
        if (granted) {
            QCOMPARE(text(root(), QStringLiteral("statusText")), QStringLiteral("Access granted"));
            QVERIFY(isShown(root(), QStringLiteral("continueButton")));
            QVERIFY(!isShown(root(), QStringLiteral("grantButton")));
            QVERIFY(saveSettledScreen(QStringLiteral("onboarding-screenshots-granted")));
            // Once granted, the flow moves on by itself after the screenshot access advance delay.
            QTRY_COMPARE(flow()->step(), OnboardingStep::fullDiskAccess);
            return;
        }
        QVERIFY(saveSettledScreen(QStringLiteral("onboarding-screenshots-denied")));
        QCOMPARE(text(root(), QStringLiteral("statusText")), QStringLiteral("Access required"));
        QCOMPARE(text(root(), QStringLiteral("grantButton")), QStringLiteral("Grant Screenshots Access"));
        QVERIFY(find(root(), QStringLiteral("grantButton"))->isEnabled());
        // A move already scheduled would restart with the short delay.
        flow()->setTimings(OnboardingFlow::kSignInAdvanceDelay, kShortDelay, OnboardingFlow::kAccessCheckInterval);
        // Waiting past the shortened delay shows that no move was scheduled after the denial.
        QVERIFY(TestSupport::waitPast(kShortDelay));
        QCOMPARE(flow()->step(), OnboardingStep::photos);

        // Skipping asks nothing more and keeps the engine's answer.
        QVERIFY(ui().click(QStringLiteral("skipButton")));
        // Skip moves on without asking the library again and without changing the engine's denied
        // answer.
        QCOMPARE(flow()->step(), OnboardingStep::fullDiskAccess);
        QCOMPARE(m_fixture->library.accessRequests(), 1);
        QVERIFY(!engine().photosAccessGranted());
    }

    void browserDataAccess_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("allowed") << true;
        QTest::newRow("not allowed") << false;
    }

    void browserDataAccess()
    {
        QFETCH(bool, allowed);
        // The fake's answer is set before the engine is built. The check interval is shortened so
        // that repeated checks come quickly.
        m_fixture->access.setGranted(allowed);
        QVERIFY(open());
        flow()->setTimings(OnboardingFlow::kSignInAdvanceDelay, OnboardingFlow::kScreenshotAccessAdvanceDelay,
                           kShortDelay);
        // Counts the engine's changes of browser data access. The tests expect a signal only when
        // the answer changes.
        QSignalSpy republished(&engine(), &SyncEngine::fullDiskAccessGrantedChanged);
        goTo(OnboardingStep::fullDiskAccess);
        QTRY_VERIFY(isShown(root(), QStringLiteral("skipButton")));
        QVERIFY(saveSettledScreen(allowed ? QStringLiteral("onboarding-browser-data-allowed")
                                          : QStringLiteral("onboarding-browser-data-not-allowed")));

        const QStringList texts = visibleTexts(root());
        for (const char *expected :
             {"Allow browser history access",
              "To read Chrome, Firefox, and other browsers' history, Halvest needs **read access to their profile "
              "folders**. Your history never leaves your computer without you choosing which browsers to include in "
              "the next step.",
              "Click **Open Settings** below", "Allow **Halvest** to read your browsers' profile folders",
              "Return here — we'll detect it automatically", "Skip for now"})
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        QCOMPARE(text(root(), QStringLiteral("statusText")),
                 allowed ? QStringLiteral("Browser data access granted") : QStringLiteral("Not granted yet"));
        QCOMPARE(isShown(root(), QStringLiteral("continueButton")), allowed);
        QCOMPARE(isShown(root(), QStringLiteral("openSettingsButton")), !allowed);

        if (allowed) {
            // Repeated checks with the same answer republish nothing.
            const int checks = m_fixture->access.checks();
            // Waits for at least two further checks with the same answer.
            QTRY_VERIFY(m_fixture->access.checks() >= checks + 2);
            QCOMPARE(republished.size(), 0);
            QVERIFY(ui().click(QStringLiteral("continueButton")));
            QCOMPARE(flow()->step(), OnboardingStep::browserProfiles);
            return;
        }

        // Outside a Flatpak sandbox there is no settings page to open; the
        // page stays as it is however often the button is pressed.
        QCOMPARE(text(root(), QStringLiteral("openSettingsButton")), QStringLiteral("Open Settings"));
        // Two presses check that repeated presses change nothing either.
        QVERIFY(ui().click(QStringLiteral("openSettingsButton")));
        QVERIFY(ui().click(QStringLiteral("openSettingsButton")));
        // No URL is opened for the settings button here.
        QVERIFY(ui().opener().openedUrls().isEmpty());
        QCOMPARE(flow()->step(), OnboardingStep::fullDiskAccess);

        // Access given meanwhile turns the page green without a reload.
        m_fixture->access.setGranted(true);
        // The periodic check picks up the new answer while the page is shown.
        QTRY_VERIFY(isShown(root(), QStringLiteral("continueButton")));
        QCOMPARE(text(root(), QStringLiteral("statusText")), QStringLiteral("Browser data access granted"));
        QVERIFY(!isShown(root(), QStringLiteral("openSettingsButton")));
        const int checks = m_fixture->access.checks();
        QTRY_VERIFY(m_fixture->access.checks() >= checks + 2);
        // The change from denied to granted is published exactly once, however many checks follow.
        QCOMPARE(republished.size(), 1);

        // Once the page is left it checks no more.
        QVERIFY(ui().click(QStringLiteral("skipButton")));
        // After the page is left, revoking access is not noticed: the engine keeps the granted
        // answer and nothing more is published.
        QCOMPARE(flow()->step(), OnboardingStep::browserProfiles);
        m_fixture->access.setGranted(false);
        QVERIFY(TestSupport::waitPast(kShortDelay));
        QVERIFY(engine().fullDiskAccessGranted());
        QCOMPARE(republished.size(), 1);
    }

    void profilesFound_data()
    {
        QTest::addColumn<bool>("access");
        QTest::newRow("with browser data access") << true;
        QTest::newRow("without") << false;
    }

    void profilesFound()
    {
        QFETCH(bool, access);
        // Creates three browser profiles on disk. Discovery must report them exactly as
        // threeProfiles lists them.
        QVERIFY(OnboardingHarness::createThreeProfiles());
        m_fixture->access.setGranted(access);
        QVERIFY(open());
        QVERIFY(showProfilesPage());
        QTRY_VERIFY(isShown(root(), QStringLiteral("profileList")));
        QVERIFY(!isShown(root(), QStringLiteral("emptyState")));
        QVERIFY(saveSettledScreen(access ? QStringLiteral("onboarding-profiles-with-access")
                                         : QStringLiteral("onboarding-profiles-without-access")));

        QCOMPARE(ui().profiles()->discovered(), OnboardingHarness::threeProfiles());
        const QStringList texts = visibleTexts(root());
        for (const char *expected :
             {"Choose which browsers to include",
              "We'll import the last 30 days of history and keep it in sync. You can change this later in Settings.",
              "Google Chrome — Personal", "Google Chrome — Work", "Firefox — Default-release", "Google Chrome",
              "Firefox", "Skip", "Finish"})
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
        for (const BrowserProfileRef &profile : OnboardingHarness::threeProfiles()) {
            QQuickItem *toggle = find(root(), QStringLiteral("profileSwitch:") + profile.id());
            QVERIFY2(toggle, qPrintable(profile.id()));
            // Each switch starts on only when browser data access was granted.
            QCOMPARE(toggle->property("checked").toBool(), access);
        }
        QCOMPARE(text(root(), QStringLiteral("selectionText")),
                 access ? QStringLiteral("3 selected") : QStringLiteral("Select any browsers you'd like to sync"));
        // All five bars are lit on the last page.
        QCOMPARE(ui().progress(), QList<bool>(5, true));

        // Switches follow clicks, and the footer counts them.
        const QString work = OnboardingHarness::threeProfiles().at(1).id();
        QVERIFY(ui().click(QStringLiteral("profileSwitch:") + work));
        QTRY_COMPARE(text(root(), QStringLiteral("selectionText")),
                     access ? QStringLiteral("2 selected") : QStringLiteral("1 selected"));
        QCOMPARE(find(root(), QStringLiteral("profileSwitch:") + work)->property("checked").toBool(), !access);
        // Finish is enabled in both rows after the click.
        QVERIFY(find(root(), QStringLiteral("finishButton"))->isEnabled());
    }

    void finishSavesExactlyTheSwitchedOnProfiles()
    {
        QVERIFY(OnboardingHarness::createThreeProfiles());
        QVERIFY(open());
        QVERIFY(showProfilesPage());
        QTRY_VERIFY(isShown(root(), QStringLiteral("profileList")));
        const QList<BrowserProfileRef> &three = OnboardingHarness::threeProfiles();
        // The first profile's switch starts on here and is clicked off. The profiles saved at the
        // end are the second and third.
        QVERIFY(ui().clickWhenShown(QStringLiteral("profileSwitch:") + three.at(0).id()));

        // The profile switched on stays chosen even if its folder is gone by
        // the time the choice is saved; its history run finds nothing.
        QVERIFY(
            QDir(BrowserFixtures::profileFolder(BrowserKind::chrome, QStringLiteral("Profile 1"))).removeRecursively());
        // isSyncingHistory changes on the run's start and again on its end, so at least two
        // signals mean a run has completed.
        QSignalSpy historyDone(&engine(), &SyncEngine::isSyncingHistoryChanged);
        QVERIFY(ui().click(QStringLiteral("finishButton")));
        QTRY_VERIFY(!ui().controller().isOpen());

        const QList<BrowserProfileRef> chosen{three.at(1), three.at(2)};
        QCOMPARE(config().enabledBrowserProfiles, chosen);
        QVERIFY(config().hasCompletedOnboarding);
        // One profile report is sent, listing only the chosen ids in order.
        QCOMPARE(reportedProfiles(*m_fixture), QList<QStringList>{idsOf(chosen)});
        // The first history run follows, over the chosen profiles only.
        QTRY_VERIFY(!engine().isSyncingHistory() && historyDone.size() >= 2);
        // One upload of history: it must hold an entry that one chosen profile's history contains
        // and not the entry of the profile switched off.
        const auto uploads = m_fixture->requestsTo(QStringLiteral("/api/memories/history"));
        QCOMPARE(uploads.size(), 1);
        QVERIFY(uploads.constFirst().body.contains("https://example.org/fox"));
        QVERIFY(!uploads.constFirst().body.contains("https://example.org/personal"));
    }

    void emptyOrUnreadableDiscovery_data()
    {
        QTest::addColumn<QByteArray>("localState");
        QTest::addColumn<QStringList>("expectedNames");
        // With an empty Local State nothing is created, so discovery finds no profiles.
        QTest::newRow("no browsers at all") << QByteArray() << QStringList{};
        QTest::newRow("Local State not JSON")
            << QByteArray("\x00\xff{not json", 11) << QStringList{QStringLiteral("Google Chrome — Profile 1")};
        QTest::newRow("Local State of another shape")
            << QByteArray("{\"profile\":[1,2]}") << QStringList{QStringLiteral("Google Chrome — Profile 1")};
    }

    void emptyOrUnreadableDiscovery()
    {
        QFETCH(QByteArray, localState);
        QFETCH(QStringList, expectedNames);
        // Only rows with Local State content create the history file and that file.
        if (!localState.isEmpty()) {
            QVERIFY(BrowserFixtures::createChromiumHistory(
                BrowserFixtures::historyPath(BrowserKind::chrome, QStringLiteral("Profile 1"))));
            QVERIFY(TestSupport::writeFile(
                BrowserFixtures::profileFolder(BrowserKind::chrome, QStringLiteral("Local State")), localState));
        }
        m_fixture->access.setGranted(true);
        QVERIFY(open());
        QVERIFY(showProfilesPage());

        QStringList names;
        for (const BrowserProfileRef &profile : ui().profiles()->discovered())
            names.append(profile.displayName);
        QCOMPARE(names, expectedNames);
        // Rows that find a profile stop here; only the empty row goes on to the empty state and
        // Finish.
        if (!expectedNames.isEmpty())
            return;

        QTRY_VERIFY(isShown(root(), QStringLiteral("emptyState")));
        QVERIFY(saveSettledScreen(QStringLiteral("onboarding-profiles-none")));
        const QStringList texts = visibleTexts(root());
        for (const char *expected :
             {"No browsers detected",
              "We couldn't find any supported browser profiles. If you haven't allowed browser data access yet, go "
              "back and enable it for Halvest.",
              "Select any browsers you'd like to sync"})
            QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);

        // "Finish" with nothing found saves and reports an empty choice.
        Config::Data before = config();
        // An earlier saved choice, to show that Finish with nothing found replaces it with an
        // empty one.
        before.enabledBrowserProfiles = {OnboardingHarness::threeProfiles().at(0)};
        Config::save(before);
        QVERIFY(ui().click(QStringLiteral("finishButton")));
        QTRY_VERIFY(!ui().controller().isOpen());
        QVERIFY(config().enabledBrowserProfiles.isEmpty());
        // One report is sent, and its profile list is empty.
        QCOMPARE(reportedProfiles(*m_fixture), QList<QStringList>{QStringList{}});
    }

    void skipSavesNothing()
    {
        QVERIFY(OnboardingHarness::createThreeProfiles());
        Config::Data before = config();
        // An earlier choice that Skip must leave untouched.
        before.enabledBrowserProfiles = {OnboardingHarness::threeProfiles().at(2)};
        Config::save(before);
        QVERIFY(open());
        QVERIFY(showProfilesPage());
        QTRY_VERIFY(isShown(root(), QStringLiteral("skipButton")));

        QVERIFY(ui().click(QStringLiteral("skipButton")));
        QVERIFY(!ui().controller().isOpen());
        QVERIFY(config().hasCompletedOnboarding);
        QCOMPARE(config().enabledBrowserProfiles, before.enabledBrowserProfiles);
        // Skip sends no profile report.
        QVERIFY(reportedProfiles(*m_fixture).isEmpty());
    }

    void closedWhileSaving()
    {
        QVERIFY(OnboardingHarness::createThreeProfiles());
        // The profile report is held unanswered so that Finish stays in its saving state. History
        // uploads are answered at once.
        m_fixture->service.setHandler([](const FakeService::Request &request) {
            if (request.path == QLatin1String("/api/memories/browser-profiles"))
                return FakeService::Response::deferredAnswer();
            if (request.path == QLatin1String("/api/memories/history"))
                return FakeService::Response::json(200, "{\"inserted\":1}");
            return FakeService::Response::json(200, "{}");
        });
        QVERIFY(open());
        QVERIFY(showProfilesPage());
        QTRY_VERIFY(isShown(root(), QStringLiteral("finishButton")));

        QVERIFY(ui().click(QStringLiteral("finishButton")));
        QTRY_COMPARE(m_fixture->service.deferredRequests().size(), 1);
        QCOMPARE(text(root(), QStringLiteral("finishButton")), QStringLiteral("Saving…"));
        QVERIFY(!find(root(), QStringLiteral("finishButton"))->isEnabled());
        QVERIFY(saveSettledScreen(QStringLiteral("onboarding-profiles-saving")));
        // A second press while saving does nothing.
        QVERIFY(!ui().click(QStringLiteral("finishButton")));
        // Calling saveAndContinue directly while saving must not send a second report. The final
        // check confirms only one was sent.
        ui().profiles()->saveAndContinue();

        QVERIFY(ui().window()->close());
        QVERIFY(!ui().controller().isOpen());
        // Runs pending deferred deletions so the closed window's objects are gone before the held
        // report is answered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        // The choice made before closing is kept and the import still starts;
        // onboarding stays to be finished.
        QCOMPARE(config().enabledBrowserProfiles, OnboardingHarness::threeProfiles());
        // Answering the held report lets the import go on without the window.
        m_fixture->service.answerDeferred(0, FakeService::Response::json(200, "{}"));
        // Three history uploads, one for each of the three profiles, which all started switched
        // on.
        QTRY_COMPARE(m_fixture->requestsTo(QStringLiteral("/api/memories/history")).size(), 3);
        QTRY_VERIFY(!engine().isSyncingHistory());
        QCOMPARE(reportedProfiles(*m_fixture).size(), 1);
        // Closing before the save ended leaves onboarding still to be finished.
        QVERIFY(!config().hasCompletedOnboarding);
    }
};

QTEST_MAIN(TestOnboarding)
#include "test_onboarding.moc"
