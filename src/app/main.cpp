#include "HalvestApp.h"
#include "SingleInstance.h"
#include "core/common/StopSignals.h"
#include "core/engine/SyncEngine.h"
#include "platform/DesktopIdentity.h"
#include "platform/DesktopUrlOpener.h"
#include "platform/LinuxSyncServices.h"

#include <QApplication>
#include <QIcon>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>

#include <cstdio>

namespace {

QByteArray activationToken()
{
    const QByteArray wayland = qgetenv("XDG_ACTIVATION_TOKEN");
    return wayland.isEmpty() ? qgetenv("DESKTOP_STARTUP_ID") : wayland;
}

} // namespace

int main(int argc, char *argv[])
{
    // The popover is small and mostly text: drawing it in software keeps a
    // GL driver (tens of megabytes) out of a process that idles in the tray.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("halvest"));
    QApplication::setApplicationDisplayName(QStringLiteral("Halvest"));
    // The Wayland app id: the shell finds the desktop entry, and so the
    // name and icon, by it.
    QApplication::setDesktopFileName(DesktopIdentity::id());
    // For X11, where windows carry their own icon.
    QApplication::setWindowIcon(
        QIcon::fromTheme(DesktopIdentity::id(), QIcon(QStringLiteral(":/icons/%1.svg").arg(DesktopIdentity::id()))));
    // The popover comes and goes; only "Quit Halvest" ends the process.
    QApplication::setQuitOnLastWindowClosed(false);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // The desktop starts us as `halvest %u` for a halvest: link.
    const QStringList arguments = QApplication::arguments();
    const QString launchUrl = arguments.size() > 1 ? arguments.at(1) : QString();

    SingleInstance instance;
    if (instance.start() == SingleInstance::Role::Secondary) {
        if (instance.sendToPrimary({launchUrl, activationToken()}))
            return 0;
        std::fputs("halvest: another instance is running but did not answer\n", stderr);
        return 1;
    }

    // Before the login item is read: an autostart entry of the old name is
    // the user's "Launch at login".
    DesktopIdentity::moveLegacyRegistrations(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
                                             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));

    // Destroyed in reverse order: the app, then the engine, then the
    // services it runs on, all before the QApplication.
    LinuxSyncServices services;
    SyncEngine engine(services.services());
    DesktopUrlOpener opener;
    HalvestApp halvest(engine, opener);
    QObject::connect(&instance, &SingleInstance::messageReceived, &halvest, &HalvestApp::handleMessage);
    QObject::connect(&halvest, &HalvestApp::quitRequested, &application, &QApplication::quit, Qt::QueuedConnection);
    // Log-out (SIGTERM from the session manager) and Ctrl+C end Halvest
    // exactly as "Quit Halvest" does.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::received, &halvest, &HalvestApp::quitRequested);
    halvest.launch(launchUrl);
    return QApplication::exec();
}
