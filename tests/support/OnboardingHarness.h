#pragma once

#include "RecordingUrlOpener.h"

#include "app/OnboardingWindowController.h"
#include "app/PendingSignIn.h"
#include "app/ViewActions.h"
#include "core/common/BrowserProfileRef.h"
#include "platform/BrowserDataAccessProbe.h"

#include <QStringList>

#include <memory>

class QQuickItem;
class QQuickView;
class SyncEngine;

// The onboarding window as the application builds it, on a given engine,
// with the browser recorded instead of opened.
class OnboardingHarness
{
public:
    explicit OnboardingHarness(SyncEngine &engine);
    ~OnboardingHarness();

    OnboardingWindowController &controller() { return *m_controller; }
    PendingSignIn &pendingSignIn() { return m_pendingSignIn; }
    RecordingUrlOpener &opener() { return m_opener; }
    ViewActions &actions() { return *m_actions; }

    // Shows the window and waits until it is on screen.
    bool show();
    QQuickView *window() const { return m_controller->window(); }
    QQuickItem *root() const { return m_controller->rootItem(); }
    OnboardingFlow *flow() const { return m_controller->flow(); }
    BrowserProfilesModel *profiles() const { return flow() ? flow()->browserProfiles() : nullptr; }

    // Clicks the visible item with that objectName; false when there is none.
    bool click(const QString &objectName);
    // Waits for it to be shown and enabled first.
    bool clickWhenShown(const QString &objectName);
    // Whether each progress bar is filled, left to right.
    QList<bool> progress() const;
    // Top-level windows on screen that are ordinary (task-bar) windows.
    static int visibleNormalWindows();

    // Three real profiles in the test's home: Google Chrome "Personal"
    // (Default) and "Work" (Profile 1) and Firefox "default-release", each
    // with a visit from a minute ago.
    static bool createThreeProfiles();
    static const QList<BrowserProfileRef> &threeProfiles();

private:
    RecordingUrlOpener m_opener;
    BrowserDataAccessProbe m_fullDiskAccess;
    PendingSignIn m_pendingSignIn;
    std::unique_ptr<OnboardingWindowController> m_controller;
    std::unique_ptr<ViewActions> m_actions;
};
