#include "support/AppProcess.h"
#include "support/TestSupport.h"
#include "support/TrayItem.h"

#include "core/settings/Config.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kExtension = QStringLiteral("ubuntu-appindicators@ubuntu.com");
const QString kDesktopId = QStringLiteral("app.halvest.Halvest.desktop");
// The shell's primary monitor, and a second one to its right that the
// screen-change case takes away.
const QRect kPrimary(0, 0, 1280, 800);
const QRect kSecondary(1280, 0, 1024, 768);
// The top bar along the primary monitor: the extension's icons sit in its
// right half, clear of the clock in the middle.
const QRect kStatusArea(800, 0, 480, 32);

// A system bus of the test's own: the shell asks it for logind, accounts,
// NetworkManager and others, none of which answer here, and must never
// reach the machine's real one.
const char kSystemBusConfig[] = R"(<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QDBusMessage shellCall(const QString &service, const QString &path, const QString &interface, const QString &method,
                       const QVariantList &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 30000);
}

// The items the extension's watcher knows, as "<bus name>@<path>" or a bare
// bus name.
QStringList registeredItems()
{
    const QDBusMessage reply = shellCall(kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                         {kWatcherService, QStringLiteral("RegisteredStatusNotifierItems")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toStringList();
}

QString itemService(const QString &registered)
{
    return registered.section(u'@', 0, 0);
}

bool watcherPresent()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcherService).value();
}

bool setExtensionEnabled(bool enabled)
{
    const QDBusMessage reply
        = shellCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                    QStringLiteral("org.gnome.Shell.Extensions"),
                    enabled ? QStringLiteral("EnableExtension") : QStringLiteral("DisableExtension"), {kExtension});
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

// What the shell draws, through its own screenshot service: the X display
// under Xwayland shows only X windows, not the top bar.
QImage screenshot(const QString &name)
{
    QDir().mkpath(QStringLiteral(HALVEST_SCREENS_DIR));
    const QString path = QStringLiteral(HALVEST_SCREENS_DIR "/") + name;
    QFile::remove(path);
    const QDBusMessage reply
        = shellCall(QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
                    QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"), {false, false, path});
    if (reply.type() != QDBusMessage::ReplyMessage || !reply.arguments().value(0).toBool())
        return {};
    return QImage(path);
}

// Where two screenshots differ within the area: an icon that appeared.
QRect changedIn(const QImage &before, const QImage &after, const QRect &area)
{
    if (before.isNull() || after.isNull() || before.size() != after.size())
        return {};
    QRect found;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (before.pixel(x, y) != after.pixel(x, y))
                found |= QRect(x, y, 1, 1);
        }
    }
    return found;
}

// The app id the shell gives each window titled "Halvest" (the desktop
// entry's id when it matched one, else a made-up "window:N").
QStringList halvestAppIds()
{
    const QDBusMessage reply
        = shellCall(QStringLiteral("org.gnome.Shell.Introspect"), QStringLiteral("/org/gnome/Shell/Introspect"),
                    QStringLiteral("org.gnome.Shell.Introspect"), QStringLiteral("GetWindows"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {QStringLiteral("GetWindows failed: ") + reply.errorMessage()};
    QStringList ids;
    const QDBusArgument windows = reply.arguments().constFirst().value<QDBusArgument>();
    windows.beginMap();
    while (!windows.atEnd()) {
        quint64 id = 0;
        QVariantMap properties;
        windows.beginMapEntry();
        windows >> id >> properties;
        windows.endMapEntry();
        if (properties.value(QStringLiteral("title")).toString() == QLatin1String("Halvest"))
            ids << properties.value(QStringLiteral("app-id")).toString();
    }
    windows.endMap();
    return ids;
}

// Mutter's monitor configuration, changed as the Settings app does.
QString displayConfig(const QStringList &arguments)
{
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"),
                QStringList{QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                            QStringLiteral("org.gnome.Mutter.DisplayConfig"), QStringLiteral("--object-path"),
                            QStringLiteral("/org/gnome/Mutter/DisplayConfig"), QStringLiteral("--method")}
                    + arguments);
    gdbus.waitForFinished(30000);
    return QString::fromUtf8(gdbus.readAllStandardOutput() + gdbus.readAllStandardError());
}

bool moveSecondMonitorBelow()
{
    const QString state = displayConfig({QStringLiteral("org.gnome.Mutter.DisplayConfig.GetCurrentState")});
    const QRegularExpressionMatch serial = QRegularExpression(QStringLiteral("^\\(uint32 (\\d+),")).match(state);
    if (!serial.hasMatch())
        return false;
    // Method 1: temporary, as a test should leave no monitors.xml behind.
    const QString reply = displayConfig(
        {QStringLiteral("org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig"), serial.captured(1), QStringLiteral("1"),
         QStringLiteral("[(0, 0, 1.0, uint32 0, true, [('Meta-0', '1280x800@60.000', @a{sv} {})]), "
                        "(0, 800, 1.0, uint32 0, false, [('Meta-1', '1024x768@60.000', @a{sv} {})])]"),
         QStringLiteral("@a{sv} {}")});
    return reply.trimmed() == QLatin1String("()");
}

} // namespace

// Halvest in a real GNOME Shell (headless, Wayland with Xwayland) with the
// AppIndicator extension as its tray host, in a session of the test's own
// (session and system buses, runtime folder, settings): the item shows in
// the top bar, Activate opens the panel at the icon, the extension switched
// off and on (once, and several times in a row) moves Halvest between its
// window and the tray, the shell knows which desktop entry the window is,
// the panel follows a monitor taken away, and "Quit Halvest" ends it.
class TestGnomeShell : public QObject
{
    Q_OBJECT

    QProcess m_systemBus;
    QProcess m_shell;
    QByteArray m_shellLog;
    QProcess m_app;
    QImage m_bareTopBar;
    QRect m_icon;

    QString itemName() const
    {
        const QStringList items = registeredItems();
        return items.size() == 1 ? itemService(items.constFirst()) : QString();
    }

    // As the extension does on a (double) click: the pointer's place.
    bool activateItem(const QPoint &at)
    {
        QDBusMessage activate = QDBusMessage::createMethodCall(
            itemName(), QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
            QStringLiteral("Activate"));
        activate << at.x() << at.y();
        return QDBusConnection::sessionBus().call(activate).type() == QDBusMessage::ReplyMessage;
    }

    QByteArray shellLog()
    {
        m_shellLog += m_shell.readAll();
        return "gnome-shell's output ends:\n" + m_shellLog.right(3000);
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char *program : {"gnome-shell", "Xwayland", "dbus-daemon", "gdbus", "gsettings"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/debian-packages.txt lists it)")
                                     .arg(QLatin1String(program))));
        }
        if (!QFile::exists(QStringLiteral("/usr/share/gnome-shell/extensions/") + kExtension))
            QSKIP("gnome-shell-extension-appindicator is not installed (scripts/debian-packages.txt lists it)");
        QVERIFY2(qEnvironmentVariable("XDG_RUNTIME_DIR").contains(QLatin1String("halvest-test")),
                 "run in the private session of run-isolated.sh");
        Config::Data config = Config::Data::defaults();
        config.hasCompletedOnboarding = true;
        Config::save(config);

        // The shell finds the window's desktop entry by its StartupWMClass
        // (X11) or its name (a Wayland app id), among entries it can launch.
        QFile entry(QStringLiteral(HALVEST_DESKTOP_ENTRY));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QByteArray text = entry.readAll();
        text.replace("\nExec=halvest ", "\nExec=" + QFile::encodeName(AppProcess::binary()) + ' ');
        const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        QVERIFY(TestSupport::writeFile(applications + u'/' + kDesktopId, text));

        const QString socket = QDir::tempPath() + QStringLiteral("/system_bus_socket");
        const QString systemConfig = QDir::tempPath() + QStringLiteral("/system-bus.conf");
        QVERIFY(TestSupport::writeFile(systemConfig, QByteArray(kSystemBusConfig).replace("@SOCKET@", QFile::encodeName(socket))));
        m_systemBus.start(QStringLiteral("dbus-daemon"),
                          {QStringLiteral("--config-file=") + systemConfig, QStringLiteral("--nofork"),
                           QStringLiteral("--print-address")});
        QVERIFY(m_systemBus.waitForReadyRead(15000));

        QCOMPARE(QProcess::execute(QStringLiteral("gsettings"),
                                   {QStringLiteral("set"), QStringLiteral("org.gnome.shell"),
                                    QStringLiteral("enabled-extensions"), QStringLiteral("['%1']").arg(kExtension)}),
                 0);

        // The shell's screenshot and window lists answer only their own
        // clients; on this private bus the test may take those clients' names.
        QVERIFY(QDBusConnection::sessionBus().registerService(QStringLiteral("org.gnome.Screenshot")));
        QVERIFY(QDBusConnection::sessionBus().registerService(
            QStringLiteral("org.freedesktop.impl.portal.desktop.gnome")));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("unix:path=") + socket);
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_shell.setProcessEnvironment(environment);
        m_shell.setProcessChannelMode(QProcess::MergedChannels);
        m_shell.start(QStringLiteral("gnome-shell"),
                      {QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--virtual-monitor"),
                       QStringLiteral("%1x%2").arg(kPrimary.width()).arg(kPrimary.height()),
                       QStringLiteral("--virtual-monitor"),
                       QStringLiteral("%1x%2").arg(kSecondary.width()).arg(kSecondary.height())});
        const QRegularExpression display(QStringLiteral("Using public X11 display (:\\d+)"));
        QRegularExpressionMatch match;
        QTRY_VERIFY2_WITH_TIMEOUT((match = display.match(QString::fromUtf8(m_shellLog += m_shell.readAll()))).hasMatch(),
                                  shellLog().constData(), 60000);
        QTRY_VERIFY2_WITH_TIMEOUT(watcherPresent(), shellLog().constData(), 60000);
        // The session stays in the overview that a login opens (windows
        // show there as thumbnails; their places are read from X). Closed,
        // the headless shell was seen to repaint, and so to answer a
        // screenshot, only when something changed, such as the clock.

        // Halvest, xdotool and the test's checks reach Xwayland as any X
        // client in that session would.
        const QStringList authority = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR"))
                                          .entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Files | QDir::Hidden);
        QCOMPARE(authority.size(), 1);
        qputenv("DISPLAY", match.captured(1).toLatin1());
        qputenv("XAUTHORITY", QFile::encodeName(qEnvironmentVariable("XDG_RUNTIME_DIR") + u'/' + authority.constFirst()));
        qputenv("WAYLAND_DISPLAY", "wayland-0");

        // The top bar as it is before Halvest's icon joins it.
        QTRY_VERIFY_WITH_TIMEOUT(!(m_bareTopBar = screenshot(QStringLiteral("gnome-shell-bare.png"))).isNull(), 30000);
    }

    void cleanupTestCase()
    {
        if (m_app.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_app.processId()), SIGTERM);
            m_app.waitForFinished(15000);
        }
        AppProcess::stop(m_shell, 20000);
        AppProcess::stop(m_systemBus);
        // Beside the screenshots, for a person looking into a failure.
        TestSupport::writeFile(QStringLiteral(HALVEST_SCREENS_DIR "/gnome-shell.log"), m_shellLog + m_shell.readAll());
    }

    void theItemShowsInTheTopBar()
    {
        AppProcess::start(m_app);
        QTRY_VERIFY2_WITH_TIMEOUT(!itemName().isEmpty(), AppProcess::describe(m_app).constData(), 30000);
        QVERIFY(!AppProcess::windowShown());
        QTRY_VERIFY_WITH_TIMEOUT(
            !(m_icon = changedIn(m_bareTopBar, screenshot(QStringLiteral("gnome-shell-tray.png")), kStatusArea))
                 .isEmpty(),
            20000);
        QVERIFY2(m_icon.width() <= 32 && m_icon.height() <= 32, qPrintable(describe(m_icon)));
    }

    // The extension sends the pointer's place on the icon; under Xwayland
    // Halvest cannot see that pointer over the top bar, so the point is all
    // it has to go by.
    void activateOpensThePanelAtTheIcon()
    {
        QVERIFY(!m_icon.isEmpty());
        const QPoint click = m_icon.center();
        QVERIFY(activateItem(click));
        const QString window = AppProcess::waitForWindow();
        QVERIFY2(!window.isEmpty(), AppProcess::describe(m_app).constData());
        QRect placed;
        const auto underTheIcon = [&] {
            placed = AppProcess::windowGeometry(window);
            return placed.left() <= click.x() && click.x() <= placed.right() && placed.top() >= click.y()
                && placed.top() <= m_icon.bottom() + 16;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(underTheIcon(),
                                  qPrintable(describe(placed) + QStringLiteral(" for a click at %1,%2")
                                                                    .arg(click.x())
                                                                    .arg(click.y())),
                                  10000);
        QVERIFY2(kPrimary.contains(placed), qPrintable(describe(placed)));
        QVERIFY(!screenshot(QStringLiteral("gnome-shell-panel.png")).isNull());
    }

    // Some hosts send (0, 0) for "somewhere": the panel opens on a screen
    // whole, never at the corner under the top bar.
    void aPointlessActivateStillPlacesThePanelOnScreen()
    {
        // A second click on the icon closes the open panel.
        activateItem(m_icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!AppProcess::windowShown(), 10000);
        QVERIFY(activateItem(QPoint(0, 0)));
        const QString window = AppProcess::waitForWindow();
        QVERIFY2(!window.isEmpty(), AppProcess::describe(m_app).constData());
        QRect placed;
        QTRY_VERIFY2_WITH_TIMEOUT((placed = AppProcess::windowGeometry(window)).isValid()
                                      && (kPrimary.contains(placed) || kSecondary.contains(placed))
                                      && placed.top() >= kStatusArea.bottom(),
                                  qPrintable(describe(placed)), 10000);
        activateItem(m_icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!AppProcess::windowShown(), 10000);
    }

    // The extension switched off: no tray, so Halvest's window stands in,
    // and the shell counts it as Halvest's (its desktop entry, name and
    // icon in the top bar), not as an unknown "window:N".
    void theWindowStandsInWhileTheExtensionIsOff()
    {
        QVERIFY(setExtensionEnabled(false));
        QTRY_VERIFY_WITH_TIMEOUT(!watcherPresent(), 10000);
        QVERIFY2(!AppProcess::waitForWindow().isEmpty(), AppProcess::describe(m_app).constData());
        QTRY_COMPARE_WITH_TIMEOUT(halvestAppIds(), QStringList{kDesktopId}, 10000);
        QVERIFY(!screenshot(QStringLiteral("gnome-shell-no-tray.png")).isNull());

        QVERIFY(setExtensionEnabled(true));
        QTRY_VERIFY_WITH_TIMEOUT(!itemName().isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!AppProcess::windowShown(), 10000);
        QCOMPARE(m_app.state(), QProcess::Running);
    }

    // A host that goes and comes back again and again, faster than
    // Halvest's grace for a lost host: every time the one item is back, no
    // second item and no window left behind.
    void aHostThatRestartsAgainAndAgainGetsOneItem()
    {
        for (int restart = 1; restart <= 4; ++restart) {
            QVERIFY(setExtensionEnabled(false));
            QTRY_VERIFY_WITH_TIMEOUT(!watcherPresent(), 10000);
            QVERIFY(setExtensionEnabled(true));
            QTRY_COMPARE_WITH_TIMEOUT(registeredItems().size(), 1, 30000);
        }
        // Past the grace: a loss would have shown the window by now.
        QVERIFY(TestSupport::waitPast(std::chrono::milliseconds(1500)));
        QVERIFY(!AppProcess::windowShown());
        QCOMPARE(registeredItems().size(), 1);
        QVERIFY(activateItem(m_icon.center()));
        QVERIFY2(!AppProcess::waitForWindow().isEmpty(), AppProcess::describe(m_app).constData());
        activateItem(m_icon.center());
        QTRY_VERIFY_WITH_TIMEOUT(!AppProcess::windowShown(), 10000);
    }

    // The panel open on a monitor that then moves elsewhere in the layout
    // (from the right of the primary to below it) stays whole on a screen.
    void thePanelStaysOnAScreenWhenTheMonitorsChange()
    {
        const QPoint onSecond(kSecondary.left() + 500, 40);
        QVERIFY(activateItem(onSecond));
        const QString window = AppProcess::waitForWindow();
        QVERIFY(!window.isEmpty());
        QRect placed;
        QTRY_VERIFY2_WITH_TIMEOUT(kSecondary.contains(placed = AppProcess::windowGeometry(window)),
                                  qPrintable(describe(placed)), 10000);
        QVERIFY(moveSecondMonitorBelow());
        const QRect below(0, kPrimary.bottom() + 1, kSecondary.width(), kSecondary.height());
        QTRY_VERIFY2_WITH_TIMEOUT(kPrimary.contains(placed = AppProcess::windowGeometry(window))
                                      || below.contains(placed),
                                  qPrintable(describe(placed)), 10000);
        QVERIFY(AppProcess::windowShown());
        QVERIFY(!screenshot(QStringLiteral("gnome-shell-monitors-moved.png")).isNull());
    }

    // A single click on GNOME opens the item's menu; its last entry ends
    // Halvest cleanly.
    void quitFromTheMenuEndsHalvest()
    {
        const QString service = itemName();
        QVERIFY(!service.isEmpty());
        const QString path = TrayItem::menuPath(service);
        const QList<TrayItem::Entry> entries = TrayItem::read(service, path);
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.constLast().label, QStringLiteral("Quit Halvest"));
        TrayItem::click(service, path, entries.constLast().id);
        QVERIFY2(m_app.waitForFinished(15000), AppProcess::describe(m_app).constData());
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().isEmpty(), 10000);
    }

    // Native Wayland: the shell matches the app id itself to the entry.
    void theWaylandWindowIsHalvestsToo()
    {
        QCOMPARE(m_app.state(), QProcess::NotRunning);
        QProcessEnvironment environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        // A system library that Qt's Wayland client loads leaks once, where
        // LeakSanitizer cannot name it; the X11 runs check Halvest's leaks.
        if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
            environment.insert(QStringLiteral("ASAN_OPTIONS"),
                               environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        AppProcess::start(m_app, environment);
        QTRY_VERIFY2_WITH_TIMEOUT(!itemName().isEmpty(), AppProcess::describe(m_app).constData(), 30000);
        const QString service = itemName();
        QString path;
        QTRY_VERIFY_WITH_TIMEOUT((path = TrayItem::menuPath(service)).startsWith(u'/'), 10000);
        const QList<TrayItem::Entry> entries = TrayItem::read(service, path);
        const auto open = std::find_if(entries.begin(), entries.end(), [](const TrayItem::Entry &entry) {
            return entry.label == QLatin1String("Open Halvest");
        });
        QVERIFY(open != entries.end());
        TrayItem::click(service, path, open->id);
        QTRY_COMPARE_WITH_TIMEOUT(halvestAppIds(), QStringList{kDesktopId}, 15000);
        QVERIFY(!screenshot(QStringLiteral("gnome-shell-wayland-window.png")).isNull());
        TrayItem::click(service, path, entries.constLast().id);
        QVERIFY2(m_app.waitForFinished(15000), AppProcess::describe(m_app).constData());
        QCOMPARE(m_app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestGnomeShell)
#include "test_gnome_shell.moc"
