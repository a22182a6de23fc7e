#include "HalvestApp.h"

#include "AppDelegate.h"
#include "OnboardingWindowController.h"
#include "PopoverWindow.h"
#include "TrayHostWatch.h"
#include "TrayIcon.h"
#include "ViewActions.h"

#include <QCursor>

HalvestApp::HalvestApp(SyncEngine &engine, UrlOpener &opener, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    m_onboarding = std::make_unique<OnboardingWindowController>(engine);
    OnboardingWindowController &onboarding = *m_onboarding;
    m_actions = std::make_unique<ViewActions>(opener, m_fullDiskAccess, m_pendingSignIn, onboarding);
    onboarding.setViewActions(m_actions.get());
    connect(m_actions.get(), &ViewActions::quitRequested, this, &HalvestApp::quitRequested);
    m_popover = std::make_unique<PopoverWindow>(engine, *m_actions);
    m_delegate = std::make_unique<AppDelegate>(engine, m_pendingSignIn, onboarding);
}

HalvestApp::~HalvestApp() = default;

void HalvestApp::launch(const QString &launchUrl)
{
    if (TrayIcon::isSystemTrayAvailable()) {
        showTray();
    } else {
        // Nothing else would ever show Halvest on this desktop, until a
        // panel with a tray comes up (at login it can come after us).
        m_popover->showAsWindow();
        m_trayHostWatch = std::make_unique<TrayHostWatch>();
        connect(m_trayHostWatch.get(), &TrayHostWatch::hostAppeared, this, &HalvestApp::moveToTray);
        m_trayHostWatch->start();
    }
    m_delegate->applicationDidFinishLaunching();
    if (!launchUrl.isEmpty())
        m_delegate->handleURL(launchUrl);
}

void HalvestApp::showTray()
{
    m_tray = std::make_unique<TrayIcon>(m_engine);
    connect(m_tray.get(), &TrayIcon::clicked, this, [this] { m_popover->toggleAt(QCursor::pos()); });
    connect(m_tray.get(), &TrayIcon::openRequested, this, &HalvestApp::showPopover);
    connect(m_tray.get(), &TrayIcon::quitRequested, this, &HalvestApp::quitRequested);
    m_tray->show();
}

void HalvestApp::moveToTray()
{
    // Called from the watch's own signal.
    m_trayHostWatch.release()->deleteLater();
    if (m_tray)
        return;
    showTray();
    // The window stood in for the tray item; from now on the item opens
    // the panel. An onboarding window stays where it is.
    m_popover->hide();
}

void HalvestApp::handleMessage(const SingleInstance::Message &message)
{
    if (!message.url.isEmpty()) {
        m_delegate->handleURL(message.url);
        return;
    }
    // Lets the window take focus on the sender's behalf (Wayland reads the
    // token from the environment when a window asks to be activated).
    if (!message.activationToken.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", message.activationToken);
    // Starting Halvest again during onboarding means "where was that window".
    if (m_onboarding->isOpen()) {
        m_onboarding->show();
        return;
    }
    showPopover();
}

void HalvestApp::showPopover()
{
    if (m_tray)
        m_popover->showAt(QCursor::pos());
    else
        m_popover->showAsWindow();
}
