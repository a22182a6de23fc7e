#include "support/AppProcess.h"
#include "support/StatusNotifierWatcher.h"
#include "support/TrayItem.h"

#include "core/settings/Config.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

// The tray item on a private D-Bus session: it registers, carries its menu
// and reacts to it; without a tray host the popover is an ordinary window.
class TestTray : public QObject
{
    Q_OBJECT

    StatusNotifierWatcher m_watcher;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        // Past onboarding: its window (shown shortly after start, and what a
        // second start brings back while it is open) would race the panel's.
        Config::Data config = Config::Data::defaults();
        config.hasCompletedOnboarding = true;
        Config::save(config);
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        QVERIFY(m_watcher.exportOn(bus));
    }

    // A case that failed half-way leaves no tray host behind for the next.
    void cleanup()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.interface()->isServiceRegistered(kWatcherService))
            bus.unregisterService(kWatcherService);
    }

    void itemRegistersWithItsMenuAndQuitsFromIt()
    {
        QVERIFY(QDBusConnection::sessionBus().registerService(kWatcherService));
        QSignalSpy registered(&m_watcher, &StatusNotifierWatcher::StatusNotifierItemRegistered);
        QProcess app;
        AppProcess::start(app);
        QVERIFY(registered.wait(60000));
        const QString service = m_watcher.itemService;
        QVERIFY(!service.isEmpty());

        // A symbol to show: by theme name or as pixels of our own SVG.
        QVERIFY(!TrayItem::property(service, QStringLiteral("IconName")).toString().isEmpty()
                || TrayItem::property(service, QStringLiteral("IconPixmap")).isValid());
        const QString menuPath = TrayItem::menuPath(service);
        QVERIFY(!menuPath.isEmpty());

        QMap<QString, int> labels;
        for (const TrayItem::Entry &entry : TrayItem::read(service, menuPath))
            labels.insert(entry.label, entry.id);
        QVERIFY2(labels.contains(QStringLiteral("Open Halvest")), qPrintable(labels.keys().join(u',')));
        QVERIFY(labels.contains(QStringLiteral("Quit Halvest")));

        // A click on the item opens the popover.
        QVERIFY(!AppProcess::windowShown());
        QDBusMessage activate
            = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                             QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate << 200 << 10;
        const QDBusMessage activated = QDBusConnection::sessionBus().call(activate);
        QVERIFY2(activated.type() == QDBusMessage::ReplyMessage, qPrintable(activated.errorMessage()));
        QVERIFY2(!AppProcess::waitForWindow().isEmpty(), AppProcess::describe(app).constData());
        QDir().mkpath(QStringLiteral(HALVEST_SCREENS_DIR));
        QCOMPARE(QProcess::execute(QStringLiteral(HALVEST_SCREEN_GRAB),
                                   {QStringLiteral("--settled"), QStringLiteral(HALVEST_SCREENS_DIR "/tray-popover.png")}),
                 0);

        TrayItem::click(service, menuPath, labels.value(QStringLiteral("Quit Halvest")));
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(QDBusConnection::sessionBus().unregisterService(kWatcherService));
    }

    void withoutATrayThePopoverIsAWindow()
    {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcherService));
        QSignalSpy registered(&m_watcher, &StatusNotifierWatcher::StatusNotifierItemRegistered);
        QProcess app;
        AppProcess::start(app);
        const QString window = AppProcess::waitForWindow();
        QVERIFY2(!window.isEmpty(), AppProcess::describe(app).constData());

        // Closed by the user, it comes back when Halvest is started again.
        QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowunmap"), QStringLiteral("--sync"), window});
        QTRY_VERIFY(!AppProcess::windowShown());
        QCOMPARE(AppProcess::runToEnd({}), 0);
        QVERIFY2(!AppProcess::waitForWindow().isEmpty(), AppProcess::describe(app).constData());
        QCOMPARE(app.state(), QProcess::Running);
        QCOMPARE(registered.count(), 0);
        app.terminate();
        QVERIFY(app.waitForFinished(15000));
    }

    // At login Halvest can start before the panel: it shows its window, then
    // moves to the tray as soon as a tray host comes up.
    void aTrayHostThatComesLaterGetsTheItem()
    {
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(kWatcherService));
        QSignalSpy registered(&m_watcher, &StatusNotifierWatcher::StatusNotifierItemRegistered);
        QProcess app;
        AppProcess::start(app);
        QVERIFY2(!AppProcess::waitForWindow().isEmpty(), AppProcess::describe(app).constData());
        QCOMPARE(registered.count(), 0);

        QVERIFY(QDBusConnection::sessionBus().registerService(kWatcherService));
        QVERIFY(registered.wait(60000));
        QTRY_VERIFY_WITH_TIMEOUT(!AppProcess::windowShown(), 60000);
        const QString service = m_watcher.itemService;
        QVERIFY(!TrayItem::property(service, QStringLiteral("Menu")).value<QDBusObjectPath>().path().isEmpty());

        // From now on the item opens the panel.
        QDBusMessage activate
            = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                             QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
        activate << 200 << 10;
        const QDBusMessage activated = QDBusConnection::sessionBus().call(activate);
        QVERIFY2(activated.type() == QDBusMessage::ReplyMessage, qPrintable(activated.errorMessage()));
        QVERIFY2(!AppProcess::waitForWindow().isEmpty(), AppProcess::describe(app).constData());
        app.terminate();
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(QDBusConnection::sessionBus().unregisterService(kWatcherService));
    }

    // Log-out sends SIGTERM; Ctrl+C in a terminal SIGINT. Both end Halvest
    // as "Quit Halvest" does: status 0, and the views go before the engine
    // (a view outliving it would log QML errors as its bindings break).
    void stopSignalsQuitLikeTheMenu_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void stopSignalsQuitLikeTheMenu()
    {
        QFETCH(int, signalNumber);
        QProcess app;
        AppProcess::start(app);
        // The popover as a window: its views are loaded and must go cleanly.
        QVERIFY2(!AppProcess::waitForWindow().isEmpty(), AppProcess::describe(app).constData());
        QCOMPARE(::kill(pid_t(app.processId()), signalNumber), 0);
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        const QByteArray errors = app.readAllStandardError();
        QVERIFY2(!errors.contains("qrc:") && !errors.contains(".qml") && !errors.contains("QML"), errors.constData());
    }
};

QTEST_GUILESS_MAIN(TestTray)
#include "test_tray.moc"
