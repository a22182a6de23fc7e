#include "support/EngineFixture.h"
#include "support/TestSupport.h"

#include "app/AppDelegate.h"
#include "app/OnboardingPresenter.h"
#include "app/PendingSignIn.h"
#include "core/engine/SyncScheduler.h"
#include "core/settings/Config.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace {

class CountingOnboarding : public OnboardingPresenter
{
public:
    void show() override { ++shown; }
    int shown = 0;
};

void setOnboardingCompleted(bool completed)
{
    Config::Data data = Config::load();
    data.hasCompletedOnboarding = completed;
    Config::save(data);
}

} // namespace

// The delegate on a real engine: launch order, the sign-in callback against
// the pending sign-in, and the debounce on screenshot-library changes.
class TestDelegate : public QObject
{
    Q_OBJECT

    std::unique_ptr<EngineFixture> m_fixture;
    std::unique_ptr<PendingSignIn> m_pending;
    CountingOnboarding m_onboarding;
    std::unique_ptr<AppDelegate> m_delegate;

    SyncEngine &engine() { return m_fixture->engine(); }

    static constexpr std::chrono::milliseconds kOnboardingDelay{20};

    void launch()
    {
        m_delegate = std::make_unique<AppDelegate>(engine(), *m_pending, m_onboarding);
        m_delegate->setOnboardingDelay(kOnboardingDelay);
        m_delegate->applicationDidFinishLaunching();
    }

private Q_SLOTS:
    void init()
    {
        m_fixture = std::make_unique<EngineFixture>();
        m_pending = std::make_unique<PendingSignIn>();
        m_onboarding.shown = 0;
        EngineTestSupport::clearLog();
    }

    void cleanup()
    {
        m_delegate.reset();
        // A scan of the in-memory library may still run on a worker thread.
        QThreadPool::globalInstance()->waitForDone();
        m_fixture.reset();
    }

    void launchWithTokenStartsPeriodicSyncAndOffersOnboarding()
    {
        setOnboardingCompleted(false);
        m_fixture->makeEngine();
        launch();
        // Neither happens inside the launch call itself.
        QVERIFY(!engine().hasSyncTimer());
        QCOMPARE(m_onboarding.shown, 0);
        QTRY_VERIFY(engine().hasSyncTimer());
        QTRY_COMPARE(m_onboarding.shown, 1);
    }

    void firstLaunchWithoutTokenStartsNoSync()
    {
        m_fixture->credentials.deleteToken();
        setOnboardingCompleted(false);
        m_fixture->makeEngine();
        launch();
        QTRY_COMPARE(m_onboarding.shown, 1);
        QVERIFY(!engine().hasSyncTimer());
        QVERIFY(m_fixture->service.requests().isEmpty());
    }

    void completedOnboardingIsNotOfferedAgain()
    {
        setOnboardingCompleted(true);
        m_fixture->makeEngine();
        launch();
        QTRY_VERIFY(engine().hasSyncTimer());
        QVERIFY(TestSupport::waitPast(kOnboardingDelay));
        QCOMPARE(m_onboarding.shown, 0);
    }

    void callbacks_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("stateItem"); // "-": none, "=": the pending state
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("pending, echoed state") << true << "="
                                               << "hv_new" << true;
        QTest::newRow("pending, no state") << true << "-"
                                           << "hv_new" << true;
        QTest::newRow("pending, other state") << true << "forged"
                                              << "hv_new" << false;
        QTest::newRow("pending, empty state") << true << ""
                                              << "hv_new" << false;
        QTest::newRow("nobody asked") << false << "-"
                                      << "hv_new" << false;
        QTest::newRow("nobody asked, any state") << false << "x"
                                                 << "hv_new" << false;
        QTest::newRow("pending, bad token") << true << "="
                                            << "xx_new" << false;
    }

    void callbacks()
    {
        QFETCH(bool, pending);
        QFETCH(QString, stateItem);
        QFETCH(QString, token);
        QFETCH(bool, accepted);
        m_fixture->credentials.deleteToken();
        setOnboardingCompleted(true);
        m_fixture->makeEngine();
        launch();

        const QString state = pending ? m_pending->begin() : QString();
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("token"), token);
        if (stateItem != QLatin1String("-"))
            query.addQueryItem(QStringLiteral("state"), stateItem == QLatin1String("=") ? state : stateItem);
        QSignalSpy signedIn(&engine(), &SyncEngine::isAuthenticatedChanged);
        m_delegate->handleURL(QStringLiteral("halvest://auth-callback?") + query.toString(QUrl::FullyEncoded));

        if (accepted) {
            QCOMPARE(m_fixture->credentials.getToken(), token);
            QTRY_VERIFY(engine().isAuthenticated());
            QVERIFY(engine().hasSyncTimer());
            QVERIFY(!m_pending->isPending());
            // The sign-in is used up: a replay is refused.
            m_fixture->credentials.deleteToken();
            m_delegate->handleURL(QStringLiteral("halvest://auth-callback?") + query.toString(QUrl::FullyEncoded));
            QCOMPARE(m_fixture->credentials.getToken(), std::nullopt);
        } else {
            QVERIFY(TestSupport::postedEventsHandled());
            QCOMPARE(m_fixture->credentials.getToken(), std::nullopt);
            QVERIFY(!engine().isAuthenticated());
            QCOMPARE(signedIn.count(), 0);
            // A refused callback does not cancel the sign-in the user started.
            QCOMPARE(m_pending->isPending(), pending);
        }
    }

    void urlBeforeLaunchIsHandledAfterIt()
    {
        m_fixture->credentials.deleteToken();
        setOnboardingCompleted(true);
        m_fixture->makeEngine();
        const QString state = m_pending->begin();
        m_delegate = std::make_unique<AppDelegate>(engine(), *m_pending, m_onboarding);
        m_delegate->handleURL(QStringLiteral("halvest://auth-callback?token=hv_early&state=") + state);
        QCOMPARE(m_fixture->credentials.getToken(), std::nullopt);
        m_delegate->applicationDidFinishLaunching();
        QCOMPARE(m_fixture->credentials.getToken(), QStringLiteral("hv_early"));
        QTRY_VERIFY(engine().isAuthenticated());
    }

    // A burst of changes from the library's own thread gives one sync, after
    // the last change has been quiet for the debounce interval.
    void libraryChangesAreDebounced()
    {
        setOnboardingCompleted(true);
        m_fixture->makeEngine();
        launch();
        QTRY_VERIFY(engine().hasSyncTimer());
        QTRY_VERIFY(!engine().isSyncing() && !engine().isSyncingHistory());
        engine().scheduler().setLibraryDebounce(300ms);
        const QString message = QStringLiteral("photoLibraryDidChange debounced sync");

        // The main thread is blocked in wait() while the burst is sent, so all ten
        // queued changes reach the delegate before its timer can ever fire.
        QThread *emitter = QThread::create([this] {
            for (int i = 0; i < 10; ++i)
                Q_EMIT m_fixture->library.libraryChanged();
        });
        emitter->start();
        QVERIFY(emitter->wait(5000));
        delete emitter;
        QCOMPARE(EngineTestSupport::logLines(message).size(), 0);
        QTRY_COMPARE(EngineTestSupport::logLines(message).size(), 1);
        // Nothing is left waiting out the debounce: that one sync is all.
        QVERIFY(!engine().scheduler().isLibraryChangePending());

        // The debounced sync runs a screenshot run: a new screenshot goes up.
        m_fixture->addScreenshot(QStringLiteral("after-burst"), 0);
        Q_EMIT m_fixture->library.libraryChanged();
        QTRY_COMPARE(EngineTestSupport::logLines(message).size(), 2);
        QTRY_COMPARE(m_fixture->requestsTo(QStringLiteral("/api/screenshots")).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestDelegate)
#include "test_delegate.moc"
