#include "support/AppProcess.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int kPanelSize = 32;

// One panel along the top of the screen holding only the system tray, whose
// plugin hosts StatusNotifierItems (and XEmbed icons).
const char kPanelConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

// Settled: once the screen stopped changing (a window just mapped has drawn).
QImage grab(const QString &name, bool settled = false)
{
    QDir().mkpath(QStringLiteral(HALVEST_SCREENS_DIR));
    const QString path = QStringLiteral(HALVEST_SCREENS_DIR "/") + name;
    QStringList arguments{path};
    if (settled)
        arguments.prepend(QStringLiteral("--settled"));
    if (QProcess::execute(QStringLiteral(HALVEST_SCREEN_GRAB), arguments) != 0)
        return {};
    return QImage(path);
}

// Where something other than the panel's own background is drawn along the
// panel: the one item it hosts.
QRect iconOnPanel(const QImage &screen)
{
    if (screen.isNull())
        return {};
    const QColor background = screen.pixelColor(screen.width() - 2, kPanelSize / 2);
    QRect found;
    for (int y = 2; y < kPanelSize - 2; ++y) {
        for (int x = 0; x < screen.width() / 2; ++x) {
            const QColor pixel = screen.pixelColor(x, y);
            const int difference = qAbs(pixel.red() - background.red()) + qAbs(pixel.green() - background.green())
                + qAbs(pixel.blue() - background.blue());
            if (difference > 90)
                found |= QRect(x, y, 1, 1);
        }
    }
    return found;
}

int xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments);
}

// Every visible window on the display: a menu opening adds one.
int visibleWindows()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--classname"),
                  QStringLiteral(".*")});
    search.waitForFinished(5000);
    return int(QString::fromLatin1(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts).size());
}

} // namespace

// Halvest on a real desktop panel (xfce4-panel's system tray) started after
// it, as at a login where the autostart entry wins the race: it moves from
// its window to the tray, its icon is drawn, a click opens the popover at
// the icon, and "Quit Halvest" from the icon's menu ends it.
class TestTrayHost : public QObject
{
    Q_OBJECT

    QProcess m_panel;

private:
    // A plain Properties.Get: QDBusInterface would introspect the panel's
    // watcher and keep the meta-object it builds in a cache Qt never frees.
    static QStringList registeredItems()
    {
        QDBusMessage get
            = QDBusMessage::createMethodCall(kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
                                             QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << kWatcherService << QStringLiteral("RegisteredStatusNotifierItems");
        const QDBusMessage reply = QDBusConnection::sessionBus().call(get);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant().toStringList();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        if (QStandardPaths::findExecutable(QStringLiteral("xfce4-panel")).isEmpty())
            QSKIP("xfce4-panel is not installed (scripts/debian-packages.txt lists it)");
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + QStringLiteral("/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml");
        QVERIFY(TestSupport::writeFile(config, kPanelConfig));
    }

    void cleanupTestCase() { AppProcess::stop(m_panel); }

    void aPanelStartedLaterHostsTheItem()
    {
        QProcess app;
        AppProcess::start(app);
        // No tray yet: the window stands in for it.
        QVERIFY(!AppProcess::waitForWindow().isEmpty());

        // No window manager: the panel would wait for one.
        m_panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_panel.start(QStringLiteral("xfce4-panel"), {QStringLiteral("--disable-wm-check")});
        QTRY_VERIFY_WITH_TIMEOUT(
            QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcherService).value(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!registeredItems().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!AppProcess::windowShown(), 10000);

        QRect icon;
        QTRY_VERIFY_WITH_TIMEOUT(!(icon = iconOnPanel(grab(QStringLiteral("tray-host-panel.png")))).isEmpty(), 20000);
        QVERIFY2(icon.width() <= kPanelSize && icon.height() <= kPanelSize,
                 qPrintable(QStringLiteral("not an icon: %1x%2").arg(icon.width()).arg(icon.height())));

        // A click on the icon opens the popover beside it.
        const int windowsInTray = visibleWindows();
        const QPoint click = icon.center();
        QCOMPARE(xdotool({QStringLiteral("mousemove"), QString::number(click.x()), QString::number(click.y()),
                          QStringLiteral("click"), QStringLiteral("1")}),
                 0);
        const QString popover = AppProcess::waitForWindow();
        QVERIFY(!popover.isEmpty());
        grab(QStringLiteral("tray-host-popover.png"), true);
        const QRect placed = AppProcess::windowGeometry(popover);
        QVERIFY2(placed.left() <= click.x() && click.x() <= placed.right() && placed.top() >= click.y() - 4
                     && placed.top() <= icon.bottom() + kPanelSize,
                 qPrintable(QStringLiteral("popover at %1,%2 %3x%4 for a click at %5,%6")
                                .arg(placed.x())
                                .arg(placed.y())
                                .arg(placed.width())
                                .arg(placed.height())
                                .arg(click.x())
                                .arg(click.y())));

        // The icon's menu, as the panel shows it: "Quit Halvest" is its last entry.
        // (The click takes the focus from the popover, which hides.)
        QCOMPARE(xdotool({QStringLiteral("mousemove"), QString::number(click.x()), QString::number(click.y()),
                          QStringLiteral("click"), QStringLiteral("3")}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(!AppProcess::windowShown() && visibleWindows() > windowsInTray, 10000);
        grab(QStringLiteral("tray-host-menu.png"));
        QCOMPARE(xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")}), 0);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    // The panel killed and started again, three times in a row: each time
    // Halvest's one item is back on it, and no window is left standing in.
    void aPanelThatCrashesAgainAndAgainGetsTheItemBack()
    {
        QProcess app;
        AppProcess::start(app);
        QTRY_VERIFY_WITH_TIMEOUT(registeredItems().size() == 1, 30000);
        for (int crash = 1; crash <= 3; ++crash) {
            m_panel.kill();
            QVERIFY(m_panel.waitForFinished(10000));
            QTRY_VERIFY_WITH_TIMEOUT(
                !QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcherService).value(), 10000);
            m_panel.start(QStringLiteral("xfce4-panel"), {QStringLiteral("--disable-wm-check")});
            QTRY_VERIFY2_WITH_TIMEOUT(registeredItems().size() == 1, AppProcess::describe(app).constData(), 30000);
        }
        QVERIFY(!AppProcess::windowShown());
        QCOMPARE(registeredItems().size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!iconOnPanel(grab(QStringLiteral("tray-host-after-crashes.png"))).isEmpty(), 20000);
        AppProcess::stop(app, 15000);
        QCOMPARE(app.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTrayHost)
#include "test_tray_host.moc"
