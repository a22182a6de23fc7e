#pragma once

#include "PendingSignIn.h"
#include "SingleInstance.h"
#include "platform/BrowserDataAccessProbe.h"

#include <QObject>

#include <memory>

class AppDelegate;
class OnboardingWindowController;
class PopoverWindow;
class SyncEngine;
class TrayHostWatch;
class TrayIcon;
class UrlOpener;
class ViewActions;

// The running application: the tray item, the popover and the delegate,
// all on the one engine.
class HalvestApp : public QObject
{
    Q_OBJECT

public:
    HalvestApp(SyncEngine &engine, UrlOpener &opener, QObject *parent = nullptr);
    ~HalvestApp() override;

    // Shows the tray item (or, without a tray, the popover as a window),
    // runs the delegate's launch sequence, then handles the URL the
    // process was started with, if any.
    void launch(const QString &launchUrl);

    // From a second `halvest`: its URL, or else a request to show Halvest.
    void handleMessage(const SingleInstance::Message &message);

    PopoverWindow &popover() const { return *m_popover; }
    AppDelegate &delegate() const { return *m_delegate; }
    OnboardingWindowController &onboarding() const { return *m_onboarding; }
    // Whether Halvest shows itself as a tray item (rather than a window).
    bool hasTray() const;

Q_SIGNALS:
    void quitRequested();

private:
    void showPopover();
    void showTray();
    void moveToTray();
    void fallBackToWindow();

    SyncEngine &m_engine;
    PendingSignIn m_pendingSignIn;
    BrowserDataAccessProbe m_fullDiskAccess;
    std::unique_ptr<ViewActions> m_actions;
    // Its window shows the actions: destroyed before them.
    std::unique_ptr<OnboardingWindowController> m_onboarding;
    std::unique_ptr<PopoverWindow> m_popover;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<TrayHostWatch> m_trayHostWatch;
};
