#pragma once

#include "BrowserProfilesModel.h"
#include "OnboardingStep.h"

#include <QObject>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>

class SyncEngine;

// One onboarding window's walk through its pages: which page is shown, how
// each one hands over to the next, and the work the pages start (the
// screenshots access request, the browser data access check, the profile
// list). Pages are left only forwards; the flow ends after the last one.
class OnboardingFlow : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Each onboarding window makes its own flow.")
    Q_PROPERTY(int step READ stepValue NOTIFY stepChanged)
    Q_PROPERTY(int stepCount READ stepCount CONSTANT)
    Q_PROPERTY(
        bool isRequestingScreenshotAccess READ isRequestingScreenshotAccess NOTIFY isRequestingScreenshotAccessChanged)
    Q_PROPERTY(BrowserProfilesModel *browserProfiles READ browserProfiles CONSTANT)

public:
    // The pause before the flow moves on by itself once sign-in or
    // screenshots access succeeded, so the user sees the green state.
    static constexpr std::chrono::milliseconds kSignInAdvanceDelay{600};
    static constexpr std::chrono::milliseconds kScreenshotAccessAdvanceDelay{400};
    // How often the browser data access page checks again while shown.
    static constexpr std::chrono::milliseconds kAccessCheckInterval{2000};

    explicit OnboardingFlow(SyncEngine &engine, QObject *parent = nullptr);
    ~OnboardingFlow() override;

    OnboardingStep step() const { return m_step; }
    int stepValue() const { return OnboardingSteps::rawValue(m_step); }
    static int stepCount() { return int(OnboardingSteps::allCases.size()); }
    bool isFinished() const { return m_finished; }
    bool isRequestingScreenshotAccess() const { return m_requestingScreenshotAccess; }
    BrowserProfilesModel *browserProfiles() const { return m_browserProfiles; }

    // The page `from` is done: the next page is shown, or after the last the
    // flow finishes (once). A call on behalf of a page that is no longer
    // shown is ignored, so a delayed move and a press of "Continue" cannot
    // skip a page between them.
    Q_INVOKABLE void advance(int from);

    // The screenshots page's button: asks the engine for access; once granted
    // the flow moves on shortly after. One request at a time.
    Q_INVOKABLE void requestScreenshotAccess();

    // Tests shorten the waits; the product uses the defaults above.
    void setTimings(std::chrono::milliseconds signInAdvance, std::chrono::milliseconds screenshotAccessAdvance,
                    std::chrono::milliseconds accessCheck);

Q_SIGNALS:
    void stepChanged();
    void isRequestingScreenshotAccessChanged();
    // The last page was completed.
    void finished();

private:
    void enter(OnboardingStep step);
    void onAuthenticationChanged();
    QCoro::Task<> askForScreenshotAccess();
    void setRequestingScreenshotAccess(bool requesting);

    SyncEngine &m_engine;
    OnboardingStep m_step = OnboardingStep::welcome;
    bool m_finished = false;
    bool m_requestingScreenshotAccess = false;
    QTimer m_signInAdvance;
    QTimer m_screenshotAccessAdvance;
    QTimer m_accessCheck;
    BrowserProfilesModel *m_browserProfiles = nullptr;
};
