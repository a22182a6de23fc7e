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
    const bool tray = TrayIcon::isSystemTrayAvailable();
    if (tray)
        showTray();
    else
        m_popover->showAsWindow(); // nothing else would ever show Halvest here
    // The tray can come later (at login, the panel after us) and go (GNOME's
    // extension switched off): Halvest is always either in the tray or a
    // window.
    m_trayHostWatch = std::make_unique<TrayHostWatch>();
    connect(m_trayHostWatch.get(), &TrayHostWatch::hostAppeared, this, &HalvestApp::moveToTray);
    connect(m_trayHostWatch.get(), &TrayHostWatch::hostLost, this, &HalvestApp::fallBackToWindow);
    m_trayHostWatch->start(tray);
    m_delegate->applicationDidFinishLaunching();
    if (!launchUrl.isEmpty())
        m_delegate->handleURL(launchUrl);
}

void HalvestApp::showTray()
{
    m_tray = std::make_unique<TrayIcon>(m_engine);
    connect(m_tray.get(), &TrayIcon::clicked, this,
            [this](const QPoint &at) { m_popover->toggleAt(at.isNull() ? QCursor::pos() : at); });
    connect(m_tray.get(), &TrayIcon::openRequested, this, &HalvestApp::showPopover);
    connect(m_tray.get(), &TrayIcon::quitRequested, this, &HalvestApp::quitRequested);
    m_tray->show();
}

bool HalvestApp::hasTray() const
{
    return m_tray && m_trayHostWatch && m_trayHostWatch->hostPresent();
}

void HalvestApp::moveToTray()
{
    // An item made earlier registers with the new host by itself.
    if (!m_tray)
        showTray();
    // The window stood in for the tray item; from now on the item opens
    // the panel. An onboarding window stays where it is.
    m_popover->hide();
}

void HalvestApp::fallBackToWindow()
{
    m_popover->showAsWindow();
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
    if (hasTray())
        m_popover->showAt(QCursor::pos());
    else
        m_popover->showAsWindow();
}
