/*
 * Drives the onboarding pages from a single step value. advance() checks the caller's page against
 * the current one, and enter() stops every timer before it switches and starts the new page's
 * work. The two delay timers and the profiles model's saved signal each call advance() with their
 * own page, so a late call for a page already left does nothing. The access page polls the engine
 * while it is shown, and the profiles page starts discovery.
 */
#include "OnboardingFlow.h"

#include "BrowserProfilesModel.h"
#include "core/engine/SyncEngine.h"

#include <QPointer>

OnboardingFlow::OnboardingFlow(SyncEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_browserProfiles(new BrowserProfilesModel(engine, this))
{
    m_signInAdvance.setSingleShot(true);
    m_signInAdvance.setInterval(kSignInAdvanceDelay);
    connect(&m_signInAdvance, &QTimer::timeout, this,
            [this] { advance(OnboardingSteps::rawValue(OnboardingStep::signIn)); });

    m_screenshotAccessAdvance.setSingleShot(true);
    m_screenshotAccessAdvance.setInterval(kScreenshotAccessAdvanceDelay);
    connect(&m_screenshotAccessAdvance, &QTimer::timeout, this,
            [this] { advance(OnboardingSteps::rawValue(OnboardingStep::photos)); });

    // The probe is cheap; the engine republishes only a changed answer.
    m_accessCheck.setInterval(kAccessCheckInterval);
    connect(&m_accessCheck, &QTimer::timeout, &m_engine, &SyncEngine::refreshFullDiskAccess);

    connect(&m_engine, &SyncEngine::isAuthenticatedChanged, this, &OnboardingFlow::onAuthenticationChanged);
    connect(m_browserProfiles, &BrowserProfilesModel::saved, this,
            [this] { advance(OnboardingSteps::rawValue(OnboardingStep::browserProfiles)); });
}

OnboardingFlow::~OnboardingFlow() = default;

void OnboardingFlow::setTimings(std::chrono::milliseconds signInAdvance,
                                std::chrono::milliseconds screenshotAccessAdvance,
                                std::chrono::milliseconds accessCheck)
{
    m_signInAdvance.setInterval(signInAdvance);
    m_screenshotAccessAdvance.setInterval(screenshotAccessAdvance);
    m_accessCheck.setInterval(accessCheck);
}

void OnboardingFlow::advance(int from)
{
    if (m_finished || from != stepValue())
        return;
    // From the last page, from + 1 is 5, fromRawValue gives none and the flow finishes; m_finished
    // makes every later call a no-op.
    const std::optional<OnboardingStep> next = OnboardingSteps::fromRawValue(from + 1);
    if (!next) {
        m_finished = true;
        m_accessCheck.stop();
        Q_EMIT finished();
        return;
    }
    enter(*next);
}

void OnboardingFlow::enter(OnboardingStep step)
{
    // Whatever the page being left had scheduled ends with it.
    m_signInAdvance.stop();
    m_screenshotAccessAdvance.stop();
    m_accessCheck.stop();

    m_step = step;
    Q_EMIT stepChanged();

    // Only these two pages start work on entry; sign-in and photos start their timers from later
    // events instead.
    if (step == OnboardingStep::fullDiskAccess)
        m_accessCheck.start();
    else if (step == OnboardingStep::browserProfiles)
        m_browserProfiles->discover();
}

void OnboardingFlow::onAuthenticationChanged()
{
    // Only a sign-in that happens while the page is shown moves on by itself;
    // someone already signed in presses "Continue".
    if (m_step == OnboardingStep::signIn && m_engine.isAuthenticated())
        m_signInAdvance.start();
}

void OnboardingFlow::requestScreenshotAccess()
{
    if (m_requestingScreenshotAccess)
        return;
    setRequestingScreenshotAccess(true);
    // The returned task is not awaited; the flag stays set until it completes, which blocks
    // repeated presses.
    askForScreenshotAccess();
}

QCoro::Task<> OnboardingFlow::askForScreenshotAccess()
{
    // The flow is a child of the window's view and can be destroyed during the await; the guard
    // stops any member access then.
    QPointer<OnboardingFlow> self(this);
    const bool granted = co_await m_engine.requestScreenshotAccess();
    if (!self)
        co_return;
    setRequestingScreenshotAccess(false);
    // A grant that arrives after the user has left the photos page does not start the timer.
    if (granted && m_step == OnboardingStep::photos)
        m_screenshotAccessAdvance.start();
}

void OnboardingFlow::setRequestingScreenshotAccess(bool requesting)
{
    // Emits only on a real change.
    if (m_requestingScreenshotAccess == requesting)
        return;
    m_requestingScreenshotAccess = requesting;
    Q_EMIT isRequestingScreenshotAccessChanged();
}
