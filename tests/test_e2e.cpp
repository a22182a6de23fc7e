#include "support/AppProcess.h"
#include "support/OneClickSignIn.h"
#include "support/TestSupport.h"

#include "core/settings/Config.h"
#include "platform/SecretServiceCredentialStore.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

int windowHeight(const QString &window)
{
    QProcess geometry;
    geometry.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
    geometry.waitForFinished(5000);
    const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    return size.match(QString::fromLatin1(geometry.readAllStandardOutput())).captured(2).toInt();
}

} // namespace

// The whole road of a sign-in with real processes: the archive service, a
// running Halvest whose sign-in button opens the browser, the service's
// one-click sign-in, and a second `halvest` handing the callback over.
class TestEndToEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_server;
    QString m_baseUrl;
    QByteArray m_serverLog;

    // After start-up the service logs requests to its file only.
    bool serverLogged(const QByteArray &line)
    {
        return TestSupport::readFile(m_dir.filePath(QStringLiteral("archive/halvest-server.log"))).contains(line);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "run under xvfb-run");
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        m_server.start(QStringLiteral(HALVEST_SERVER),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"),
                        m_dir.filePath(QStringLiteral("archive"))});
        QVERIFY(m_server.waitForStarted());
        const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        QTRY_VERIFY_WITH_TIMEOUT(listening.match(QString::fromUtf8(m_serverLog += m_server.readAll())).hasMatch(),
                                 20000);
        m_baseUrl = listening.match(QString::fromUtf8(m_serverLog)).captured(1);

        Config::Data config = Config::Data::defaults();
        config.apiEndpoint = m_baseUrl;
        config.hasCompletedOnboarding = true;
        Config::save(config);

        // One screenshot waiting in the user's folder.
        QImage shot(640, 400, QImage::Format_RGB32);
        shot.fill(Qt::white);
        QPainter painter(&shot);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 28));
        painter.drawText(shot.rect(), Qt::AlignCenter, QStringLiteral("Quarterly planning notes"));
        painter.end();
        const QString pictures = QDir::homePath() + QStringLiteral("/Pictures/Screenshots");
        QVERIFY(QDir().mkpath(pictures));
        QVERIFY(shot.save(pictures + QStringLiteral("/Screenshot from 2026-01-05 10-00-00.png")));
    }

    void cleanupTestCase()
    {
        m_server.terminate();
        m_server.waitForFinished(10000);
    }

    void signInThroughTheBrowserAndACallbackHandedOver()
    {
        // The "browser": records what Halvest asks the desktop to open.
        const QString opened = m_dir.filePath(QStringLiteral("opened.txt"));
        const QProcessEnvironment environment
            = AppProcess::withRecordingOpener(m_dir.filePath(QStringLiteral("bin")), opened);

        QProcess first;
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::ForwardedChannels);
        first.start(AppProcess::binary());
        const QString window = AppProcess::waitForWindow();
        QVERIFY(!window.isEmpty());
        const int signInHeight = windowHeight(window);

        // The sign-in button has the focus: the space bar presses it.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("space")}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!TestSupport::readFile(opened).isEmpty(), 15000);
        const QUrl signInPage(QString::fromUtf8(TestSupport::readFile(opened).trimmed()));
        QCOMPARE(signInPage.toString(QUrl::RemoveQuery), m_baseUrl + QStringLiteral("/auth/desktop"));
        QVERIFY(!QUrlQuery(signInPage).queryItemValue(QStringLiteral("state")).isEmpty());

        // What the browser does there: the one-click form, answered with a
        // redirect to the callback.
        const QString callback = OneClickSignIn::callbackFor(signInPage);
        QVERIFY2(callback.startsWith(QStringLiteral("halvest://auth-callback?")), qPrintable(callback));
        const QString token = QUrlQuery(QUrl(callback)).queryItemValue(QStringLiteral("token"));

        // The desktop starts a second Halvest for the link; it hands it over.
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(AppProcess::binary(), {callback});
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitCode(), 0);

        // Signed in: the token is in the Secret Service, the screenshot goes
        // up, and the popover shows the dashboard in place of the sign-in.
        QTRY_COMPARE_WITH_TIMEOUT(SecretServiceCredentialStore().getToken(), std::optional<QString>(token), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(serverLogged("POST /api/screenshots 200"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(windowHeight(window) != signInHeight, 15000);
        QDir().mkpath(QStringLiteral(HALVEST_SCREENS_DIR));
        QCOMPARE(QProcess::execute(QStringLiteral(HALVEST_SCREEN_GRAB),
                                   {QStringLiteral("--settled"), QStringLiteral(HALVEST_SCREENS_DIR "/e2e-dashboard.png")}),
                 0);

        // The same link again changes nothing: that sign-in is used up. The
        // instance takes one start at a time, each to its end: once a later
        // start has been answered, the link has been handled.
        SecretServiceCredentialStore().deleteToken();
        QCOMPARE(AppProcess::runToEnd({callback}), 0);
        QCOMPARE(AppProcess::runToEnd({}), 0);
        QCOMPARE(SecretServiceCredentialStore().getToken(), std::nullopt);

        first.terminate();
        QVERIFY(first.waitForFinished(15000));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "test_e2e.moc"
