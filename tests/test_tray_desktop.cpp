#include "support/AppProcess.h"
#include "support/StatusNotifierWatcher.h"
#include "support/TrayItem.h"

#include "core/settings/Config.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QSize kScreen(1280, 800);

// Where the X pointer is (xdotool cannot move it on this display).
QPoint pointer()
{
    QProcess query;
    query.start(QStringLiteral("xdotool"), {QStringLiteral("getmouselocation")});
    query.waitForFinished(5000);
    const QList<QByteArray> fields = query.readAllStandardOutput().split(' ');
    if (fields.size() < 2 || !fields.at(0).startsWith("x:") || !fields.at(1).startsWith("y:"))
        return {};
    return QPoint(fields.at(0).mid(2).toInt(), fields.at(1).mid(2).toInt());
}

QString describe(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

QDBusMessage itemCall(const QString &service, const QString &method)
{
    return QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                          QStringLiteral("org.kde.StatusNotifierItem"), method);
}

} // namespace

// The tray item as GNOME's AppIndicator extension and other hosts use it, on
// a private D-Bus session and a virtual X display: the panel opens at the
// point the host gives, the menu carries what a single click on GNOME shows,
// and a host that goes away leaves the window in its place.
class TestTrayDesktop : public QObject
{
    Q_OBJECT

    StatusNotifierWatcher m_watcher;
    QProcess m_app;

    // Halvest in the tray of the test's host; the item's bus name.
    QString startInTray()
    {
        if (!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcherService))
            QDBusConnection::sessionBus().registerService(kWatcherService);
        QSignalSpy registered(&m_watcher, &StatusNotifierWatcher::StatusNotifierItemRegistered);
        AppProcess::start(m_app);
        if (!registered.wait(30000))
            return {};
        return m_watcher.itemService;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        Config::Data config = Config::Data::defaults();
        config.hasCompletedOnboarding = true;
        Config::save(config);
        QVERIFY(m_watcher.exportOn(QDBusConnection::sessionBus()));
    }

    void cleanup()
    {
        if (m_app.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_app.processId()), SIGTERM);
            QVERIFY(m_app.waitForFinished(15000));
            QCOMPARE(m_app.exitCode(), 0);
        }
        QDBusConnection::sessionBus().unregisterService(kWatcherService);
    }

    // Under X11 (and Xwayland, where the pointer over GNOME's top bar is
    // not seen) the host's point is where the panel goes; a host that sends
    // (0, 0) gets the panel at the pointer.
    void panelOpensAtTheHostsPoint_data()
    {
        QTest::addColumn<QPoint>("activated");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("icon at the top right") << QPoint(1200, 12) << QPoint(1200, 12);
        QTest::newRow("icon at the bottom") << QPoint(300, 790) << QPoint(300, 790);
        // A null expected point: wherever the pointer is.
        QTest::newRow("no point") << QPoint(0, 0) << QPoint();
    }

    void panelOpensAtTheHostsPoint()
    {
        QFETCH(QPoint, activated);
        QFETCH(QPoint, expected);
        if (expected.isNull())
            expected = pointer();
        QVERIFY(!expected.isNull());
        const QString service = startInTray();
        QVERIFY(!service.isEmpty());
        QDBusMessage activate = itemCall(service, QStringLiteral("Activate"));
        activate << activated.x() << activated.y();
        QDBusConnection::sessionBus().call(activate);
        const QString window = AppProcess::waitForWindow();
        QVERIFY(!window.isEmpty());
        QRect placed;
        const auto spansThePoint = [&] {
            placed = AppProcess::windowGeometry(window);
            return placed.left() <= expected.x() && expected.x() <= placed.right();
        };
        // Mapped first, then moved into place by the window system.
        QTRY_VERIFY2_WITH_TIMEOUT(
            spansThePoint(),
            qPrintable(describe(placed) + QStringLiteral(" for %1,%2").arg(expected.x()).arg(expected.y())), 10000);
        QVERIFY2(QRect(QPoint(0, 0), kScreen).contains(placed), qPrintable(describe(placed)));
        // Beside the point, below it or above it when there is no room.
        const int gap = placed.top() >= expected.y() ? placed.top() - expected.y() : expected.y() - placed.bottom();
        QVERIFY2(gap >= 0 && gap <= 12, qPrintable(describe(placed)));
    }

    // A single click on GNOME opens this menu, not the panel.
    void menuCarriesTheEssentials()
    {
        const QString service = startInTray();
        QVERIFY(!service.isEmpty());
        // Qt registers the item before it exports the menu.
        QString path;
        QTRY_VERIFY_WITH_TIMEOUT((path = TrayItem::menuPath(service)).startsWith(QLatin1String("/MenuBar")), 10000);
        const QList<TrayItem::Entry> entries = TrayItem::read(service, path);
        QStringList labels;
        for (const TrayItem::Entry &entry : entries)
            labels << entry.label;
        QCOMPARE(labels.size(), 4);
        // Signed out: the status says so, and there is nothing to sync.
        QVERIFY2(labels.at(0).startsWith(QLatin1String("Halvest: ")), qPrintable(labels.at(0)));
        QVERIFY(!entries.at(0).enabled);
        QCOMPARE(
            labels.mid(1),
            (QStringList{QStringLiteral("Sync now"), QStringLiteral("Open Halvest"), QStringLiteral("Quit Halvest")}));
        QVERIFY(!entries.at(1).enabled);

        QVERIFY(!AppProcess::windowShown());
        TrayItem::click(service, path, entries.at(2).id);
        QVERIFY(!AppProcess::waitForWindow().isEmpty());
        TrayItem::click(service, path, entries.at(3).id);
        QVERIFY(m_app.waitForFinished(15000));
        QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_app.exitCode(), 0);
    }

    // A host that restarts at once (a crash its session mends) is not a
    // loss; one that stays away leaves the window in the tray's place, and
    // its return puts Halvest back in the tray.
    void windowStandsInWhileTheHostIsGone()
    {
        const QString service = startInTray();
        QVERIFY(!service.isEmpty());
        QSignalSpy registered(&m_watcher, &StatusNotifierWatcher::StatusNotifierItemRegistered);
        for (int restart = 1; restart <= 3; ++restart) {
            QVERIFY(QDBusConnection::sessionBus().unregisterService(kWatcherService));
            QVERIFY(QDBusConnection::sessionBus().registerService(kWatcherService));
            QTRY_COMPARE_WITH_TIMEOUT(registered.count(), restart, 15000);
        }
        QVERIFY(!AppProcess::windowShown());

        QVERIFY(QDBusConnection::sessionBus().unregisterService(kWatcherService));
        QVERIFY(!AppProcess::waitForWindow().isEmpty());
        QCOMPARE(m_app.state(), QProcess::Running);

        QVERIFY(QDBusConnection::sessionBus().registerService(kWatcherService));
        QVERIFY(registered.wait(15000));
        QTRY_VERIFY_WITH_TIMEOUT(!AppProcess::windowShown(), 10000);
        // And the item opens the panel again.
        QDBusMessage activate = itemCall(m_watcher.itemService, QStringLiteral("Activate"));
        activate << 600 << 12;
        QDBusConnection::sessionBus().call(activate);
        QVERIFY(!AppProcess::waitForWindow().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestTrayDesktop)
#include "test_tray_desktop.moc"
