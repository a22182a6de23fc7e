/*
 * Starts the real app against a StatusNotifierWatcher that this test exports on the session bus,
 * then reads the tray item's tooltip over D-Bus. Before launch it saves a config that marks
 * onboarding done and points the service endpoint at a local port, and it stores a token so the
 * app starts signed in. The port came from a listener that has since closed. The test waits for
 * the item to register with the watcher and takes its bus name from there. It then polls the
 * tooltip until it names that port and gives the systemctl hint.
 */
#include "core/settings/Config.h"
#include "platform/SecretServiceCredentialStore.h"
#include "support/AppProcess.h"
#include "support/StatusNotifierWatcher.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// The title and description of the item's ToolTip, (sa(iiay)ss).
QString toolTipOf(const QString &service)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    // The property comes back as a variant inside a QDBusVariant that still holds an unread
    // QDBusArgument, so the fields must be read in the exact order of the (sa(iiay)ss) signature.
    const QDBusArgument tip = reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
    QString icon, title, description;
    tip.beginStructure();
    tip >> icon;
    tip.beginArray();
    // The icon pixmaps are read and then dropped, but every one must be consumed for the stream to
    // reach the title and the description.
    while (!tip.atEnd()) {
        int width = 0, height = 0;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> description;
    tip.endStructure();
    // The title and description are joined with a newline so callers can search both with one
    // contains().
    return title + QLatin1Char('\n') + description;
}

} // namespace

// The real tray item of a signed-in Halvest whose archive service is not
// running: its tooltip says so at launch, without anything to upload.
class TestTrayStatus : public QObject
{
    Q_OBJECT

    StatusNotifierWatcher m_watcher;

private Q_SLOTS:
    void tooltipNamesTheServiceThatIsDown()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                       | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(kWatcherService));

        // The listener is destroyed when this block ends, so the port it was given is free again
        // and the app's connection to it fails.
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        Config::Data config = Config::Data::defaults();
        config.apiEndpoint = QStringLiteral("http://127.0.0.1:%1").arg(port);
        config.hasCompletedOnboarding = true;
        Config::save(config);
        QVERIFY(SecretServiceCredentialStore().setToken(QStringLiteral("hv_tray_status")));

        // The spy exists before the app starts, so a registration that happens quickly is still
        // counted by wait().
        QSignalSpy registered(&m_watcher, &StatusNotifierWatcher::StatusNotifierItemRegistered);
        QProcess app;
        AppProcess::start(app);
        QVERIFY(registered.wait(20000));
        const QString service = m_watcher.itemService;
        // This is polled for up to 30 s because the tooltip only changes after the app's attempt
        // to reach the port has failed.
        QTRY_VERIFY_WITH_TIMEOUT(toolTipOf(service).contains(QStringLiteral("Can't reach the archive service at "
                                                                            "127.0.0.1:%1")
                                                                 .arg(port)),
                                 30000);
        QVERIFY(toolTipOf(service).contains(QStringLiteral("systemctl --user start halvest-server.socket")));

        app.terminate();
        QVERIFY(app.waitForFinished(15000));
    }
};

QTEST_GUILESS_MAIN(TestTrayStatus)
#include "test_tray_status.moc"
