#include "support/AppProcess.h"
#include "support/StatusNotifierWatcher.h"
#include "support/TestSupport.h"

#include "core/settings/Config.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLibraryInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString kSocket = QStringLiteral("halvest-test-wayland");
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

QImage grab(const QString &name)
{
    QDir().mkpath(QStringLiteral(HALVEST_SCREENS_DIR));
    const QString path = QStringLiteral(HALVEST_SCREENS_DIR "/") + name;
    if (QProcess::execute(QStringLiteral(HALVEST_SCREEN_GRAB), {path}) != 0)
        return {};
    return QImage(path);
}

// Where two pictures of the compositor's output differ.
QRect changed(const QImage &before, const QImage &after, const QRect &output)
{
    QRect area;
    if (before.isNull() || after.isNull())
        return area;
    for (int y = output.top(); y <= output.bottom(); y += 2) {
        for (int x = output.left(); x <= output.right(); x += 2) {
            if (before.pixel(x, y) != after.pixel(x, y))
                area |= QRect(x, y, 2, 2);
        }
    }
    return area;
}

// How much of an area shows the empty desktop.
double desktopShare(const QImage &image, const QRect &area)
{
    int desktop = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            desktop += image.pixel(x, y) == qRgb(0x20, 0x30, 0x40) ? 1 : 0;
    }
    return area.isEmpty() ? 0 : double(desktop) / (area.width() * area.height());
}

QProcessEnvironment waylandEnvironment()
{
    QProcessEnvironment environment = AppProcess::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), kSocket);
    // Under the sanitizers: Qt's Wayland client loads a system library (the
    // platform's EGL) whose one-time set-up allocates and which is unloaded
    // before the leak check, so no suppression can name it. The app's own
    // leaks are checked by the tests that run it on X11.
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    return environment;
}

QByteArray qmlErrors(const QByteArray &errors)
{
    return errors.contains("qrc:") || errors.contains(".qml") || errors.contains("QML") ? errors : QByteArray();
}

} // namespace

// Halvest under a Wayland compositor (weston, drawing into a window of the
// test's X display, which also gives it the input seat Qt's Wayland plugin
// needs): it shows itself, takes what a second instance hands over with an
// activation token, opens its popover where the compositor puts it (a
// client cannot place windows there) and quits cleanly.
class TestWayland : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_weston;
    QImage m_empty;
    const QRect m_output{0, 0, 1024, 720};
    StatusNotifierWatcher m_watcher;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        if (QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
            QSKIP("weston is not installed (scripts/debian-packages.txt lists it)");
        const QString plugin
            = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so");
        if (!QFileInfo::exists(plugin))
            QSKIP("Qt's Wayland plugin is not installed (qt6-wayland, listed in scripts/debian-packages.txt)");

        // No panel and no clock: what changes on the output is Halvest.
        const QString config = m_dir.filePath(QStringLiteral("weston.ini"));
        QVERIFY(TestSupport::writeFile(config,
                                       "[core]\nidle-time=0\n[shell]\npanel-position=none\n"
                                       "background-color=0xff203040\nlocking=false\n"));
        m_weston.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_weston.start(QStringLiteral("weston"),
                       {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--socket=") + kSocket,
                        QStringLiteral("--width=%1").arg(m_output.width()),
                        QStringLiteral("--height=%1").arg(m_output.height()), QStringLiteral("--config=") + config});
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + kSocket;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket), 30000);
        // The desktop is drawn once the shell has started.
        QTRY_VERIFY_WITH_TIMEOUT((m_empty = grab(QStringLiteral("wayland-empty.png"))).pixel(m_output.center())
                                     == qRgb(0x20, 0x30, 0x40),
                                 30000);

        QVERIFY(QDBusConnection::sessionBus().registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                                                             QDBusConnection::ExportAllSlots
                                                                 | QDBusConnection::ExportAllSignals
                                                                 | QDBusConnection::ExportAllProperties));
    }

    void cleanupTestCase() { AppProcess::stop(m_weston); }

    void showsTakesAHandoverAndQuits()
    {
        QProcess app;
        AppProcess::start(app, waylandEnvironment());
        // Without a tray: the panel as a window (or the onboarding window).
        QTRY_VERIFY_WITH_TIMEOUT(!changed(m_empty, grab(QStringLiteral("wayland-window.png")), m_output).isEmpty(),
                                 30000);
        QCOMPARE(app.state(), QProcess::Running);

        // The desktop starts Halvest again with a token that lets the running
        // one raise its window; the second hands over and ends.
        QProcess second;
        QProcessEnvironment environment = waylandEnvironment();
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("halvest-test-token"));
        AppProcess::start(second, environment, {QStringLiteral("halvest://auth-callback?token=hv_unasked")});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(app.state(), QProcess::Running);

        QCOMPARE(::kill(pid_t(app.processId()), SIGTERM), 0);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        const QByteArray errors = app.readAllStandardError();
        QVERIFY2(qmlErrors(errors).isEmpty(), errors.constData());
        QVERIFY2(!errors.contains("protocol error"), errors.constData());
    }

    // With a tray, a click opens the popover; Wayland does not let a client
    // put it at the pointer, so it opens where the compositor places it, and
    // goes away when another window takes the focus.
    void popoverOpensWhereTheCompositorPutsIt()
    {
        // Past onboarding, Halvest starts in the tray alone.
        Config::Data config = Config::Data::defaults();
        config.hasCompletedOnboarding = true;
        Config::save(config);
        QVERIFY(QDBusConnection::sessionBus().registerService(kWatcherService));
        QSignalSpy registered(&m_watcher, &StatusNotifierWatcher::StatusNotifierItemRegistered);
        QProcess app;
        AppProcess::start(app, waylandEnvironment());
        QVERIFY(registered.wait(30000));
        // (The windows of the last test fade out first.)
        QTRY_VERIFY_WITH_TIMEOUT(changed(m_empty, grab(QStringLiteral("wayland-tray-only.png")), m_output).isEmpty(),
                                 15000);

        QDBusMessage activate
            = QDBusMessage::createMethodCall(m_watcher.itemService, QStringLiteral("/StatusNotifierItem"),
                                             QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate << 10 << 10;
        QDBusConnection::sessionBus().call(activate);
        QRect popover;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(popover = changed(m_empty, grab(QStringLiteral("wayland-popover.png")), m_output)).isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(desktopShare(grab(QStringLiteral("wayland-popover.png")), popover) < 0.05, 15000);

        // Another window takes the focus: the popover hides, and the desktop
        // shows again where it was (the other window covers part at most).
        QProcess other;
        other.setProcessEnvironment(waylandEnvironment());
        other.start(QStringLiteral("weston-simple-shm"));
        QTRY_VERIFY_WITH_TIMEOUT(desktopShare(grab(QStringLiteral("wayland-focus-lost.png")), popover) > 0.2, 30000);
        other.terminate();
        other.waitForFinished(10000);

        QCOMPARE(::kill(pid_t(app.processId()), SIGTERM), 0);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitCode(), 0);
        const QByteArray errors = app.readAllStandardError();
        QVERIFY2(qmlErrors(errors).isEmpty(), errors.constData());
        QVERIFY(QDBusConnection::sessionBus().unregisterService(kWatcherService));
    }
};

QTEST_GUILESS_MAIN(TestWayland)
#include "test_wayland.moc"
