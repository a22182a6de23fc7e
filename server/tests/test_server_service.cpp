/*
 * Runs the built server binary the way a systemd user service would: systemd-socket-activate holds
 * the listening socket and starts the server with it on the first connection. The tests check that
 * the handed-over socket is used instead of the configured port. A taken port or a wrong
 * handed-over descriptor must end with a message and no data directory. SIGTERM must let in-flight
 * uploads and analyses finish or be answered with 503 before the archive is closed. Results are
 * read back from the process's stderr, the server log file and the SQLite archive, opened
 * read-only through the C API.
 */
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "support/OneClickSignIn.h"
#include "support/TestSupport.h"
#include "test_server_support.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <csignal>
#include <sqlite3.h>

namespace {

// Asks the kernel for a free port by listening on port 0, then releases it when probe goes out of
// scope; returns 0 if listening fails.
quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The service as the socket unit starts it: systemd-socket-activate listens
// and starts halvest-server, with the socket, on the first connection.
void startActivated(QProcess &process, quint16 port, const QString &config, const QString &dataDir)
{
    // -l gives the address systemd-socket-activate listens on.
    QStringList arguments{QStringLiteral("-l"), QStringLiteral("127.0.0.1:%1").arg(port)};
    // -E passes each named variable through to the server, so it uses the test's home, runtime and
    // XDG directories.
    for (const char *name : {"HOME", "TMPDIR", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
        arguments << QStringLiteral("-E") << QString::fromLatin1(name);
    arguments << QStringLiteral(HALVEST_SERVER_BINARY) << QStringLiteral("--config") << config
              << QStringLiteral("--data-dir") << dataDir;
    // The server does not run yet; the tool only listens until a connection arrives.
    process.start(QStringLiteral("systemd-socket-activate"), arguments);
}

struct Answer
{
    // Stays 0 when no HTTP answer arrived, as after a network error.
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

Answer finish(QNetworkReply *reply)
{
    // Waits up to 60 seconds. A reply that has already finished is read at once, since its
    // finished signal will not fire again.
    if (!reply->isFinished()) {
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(60000);
    }
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(), reply->readAll()};
    // Deferred, so the reply is deleted once control returns to the event loop.
    reply->deleteLater();
    return answer;
}

// Returns the integer in the first column of the first row of sql. Returns -1 if the database
// cannot be opened, the query fails to prepare or it yields no row.
int rows(const QString &database, const char *sql)
{
    sqlite3 *db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(qPrintable(database), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        // sqlite3_finalize and sqlite3_close accept null, so both run on every path.
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

// Builds the form for either request: the analysis gets the file alone, and the upload also gets
// the device, time and summary fields. The content type with its boundary is written to
// contentType.
QByteArray multipart(const QByteArray &image, bool upload, QByteArray *contentType)
{
    MultipartWriter form(MultipartWriter::newBoundary());
    form.appendFile(QStringLiteral("file"), QStringLiteral("screenshot-0000abcd.png"), QStringLiteral("image/png"),
                    image);
    form.appendLineBreak();
    if (upload) {
        form.appendField(QStringLiteral("source_device"), QStringLiteral("Desk"));
        form.appendField(QStringLiteral("taken_at"), QStringLiteral("2026-01-05T10:00:00Z"));
        form.appendField(QStringLiteral("summary"), QStringLiteral("Quarterly planning"));
    }
    form.appendClosing();
    *contentType = form.contentType();
    return form.body();
}

} // namespace

// halvest-server as a systemd user service: started on demand through the
// socket it is handed, refusing a port that is taken, and stopping on
// SIGTERM without losing an answer or leaving a half-written archive.
class TestServerService : public QObject
{
    Q_OBJECT

    QNetworkAccessManager m_network;

    QNetworkReply *get(quint16 port, const QString &path)
    {
        return m_network.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    }

private Q_SLOTS:
    // Redirects are not followed, so a 302 from the server reaches the test as such.
    void initTestCase() { m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy); }

    void theFirstConnectionStartsTheServiceOnItsSocket()
    {
        QTemporaryDir dir;
        const quint16 port = freePort();
        // A second free port for the settings file, so the test can see that the socket's port is
        // used instead.
        const quint16 configuredPort = freePort();
        QVERIFY(port && configuredPort);
        const QString config = dir.filePath(QStringLiteral("server.json"));
        QVERIFY(TestSupport::writeFile(config, QStringLiteral("{\"port\": %1}").arg(configuredPort).toUtf8()));
        const QString data = dir.filePath(QStringLiteral("data"));

        QProcess service;
        startActivated(service, port, config, data);
        QByteArray log;
        // systemd-socket-activate prints "Listening on" once its socket is bound. stderr is
        // accumulated because it can arrive in pieces.
        QTRY_VERIFY_WITH_TIMEOUT((log += service.readAllStandardError()).contains("Listening on"), 20000);
        // Nothing runs before someone connects.
        QVERIFY(!QFileInfo::exists(data));

        // This first connection is what starts the server.
        const Answer first = finish(get(port, QStringLiteral("/")));
        QCOMPARE(first.status, 302);
        QTRY_VERIFY_WITH_TIMEOUT((log += service.readAllStandardError()).contains("socket from the service manager"),
                                 20000);
        QVERIFY2(log.contains(QStringLiteral("(port %1, socket").arg(port).toUtf8()), log.constData());
        // Settings that name another port are served where the socket is, and said.
        QVERIFY2(log.contains(QStringLiteral("not 127.0.0.1 port %1 from the settings").arg(configuredPort).toUtf8()),
                 log.constData());

        // A start by hand on the same port says plainly why it cannot run.
        QProcess second;
        // The socket-activation tool holds this port, so the server must exit 1 with a readable
        // message before creating its data directory.
        second.start(QStringLiteral(HALVEST_SERVER_BINARY),
                     {QStringLiteral("--config"), dir.filePath(QStringLiteral("other.json")), QStringLiteral("--port"),
                      QString::number(port), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("other"))});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(second.readAllStandardError().contains("the address is already in use"), "no clear message");
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("other"))));

        // A stop from the service manager is a clean end.
        service.terminate();
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        QVERIFY(TestSupport::readFile(data + QStringLiteral("/halvest-server.log")).contains("archive closed"));
        // SQLite removes the write-ahead file when the last connection closes cleanly.
        QVERIFY(!QFileInfo::exists(data + QStringLiteral("/archive.db-wal")));
    }

    // A socket unit left on a port another program holds: the socket cannot
    // be created, and the service is never started to fail over and over.
    void aPortHeldElsewhereStartsNothing()
    {
        // Holds the port so systemd-socket-activate cannot bind it.
        QTcpServer occupant;
        QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        QProcess service;
        startActivated(service, occupant.serverPort(), dir.filePath(QStringLiteral("server.json")), data);
        QVERIFY(service.waitForFinished(30000));
        QVERIFY(service.exitCode() != 0);
        // This is the tool's own error; the server itself never runs.
        QVERIFY(service.readAllStandardError().contains("Address already in use"));
        QVERIFY(!QFileInfo::exists(data));
    }

    // What a service manager could hand over by mistake (a unit with
    // ListenDatagram=, a file) is refused with a message, not served.
    void aHandedOverNonListeningSocketIsRefused()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("not-a-socket")), "x"));
        QProcess service;
        // The shell opens the file on descriptor 3, the first one the LISTEN_FDS protocol hands
        // over. It sets LISTEN_PID to its own pid, which exec keeps for the server. The server
        // must see that descriptor 3 is not a listening TCP socket and exit 2.
        service.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("exec 3<\"$1\"; LISTEN_PID=$$ LISTEN_FDS=1 exec \"$2\" --config \"$3\" "
                                      "--data-dir \"$4\""),
                       QStringLiteral("sh"), dir.filePath(QStringLiteral("not-a-socket")),
                       QStringLiteral(HALVEST_SERVER_BINARY), dir.filePath(QStringLiteral("server.json")), data});
        QVERIFY(service.waitForFinished(30000));
        QCOMPARE(service.exitCode(), 2);
        const QByteArray error = service.readAllStandardError();
        QVERIFY2(error.contains("not a listening TCP socket"), error.constData());
        QVERIFY(!QFileInfo::exists(data));
    }

    // SIGTERM while a screenshot is analysed and another stored: each gets
    // its answer or a clear 503, and the archive holds exactly what was
    // answered as stored, closed cleanly.
    void sigtermAnswersWhatIsInFlight()
    {
        QTemporaryDir dir;
        const QString data = dir.filePath(QStringLiteral("data"));
        const quint16 port = freePort();
        QProcess service;
        startActivated(service, port, dir.filePath(QStringLiteral("server.json")), data);
        QByteArray log;
        QTRY_VERIFY_WITH_TIMEOUT((log += service.readAllStandardError()).contains("Listening on"), 20000);

        // Signs in through the one-click flow and takes the token from the callback URL's query.
        const QString callback = OneClickSignIn::callbackFor(
            QUrl(QStringLiteral("http://127.0.0.1:%1/auth/desktop?state=service-test").arg(port)));
        const QByteArray token = QUrlQuery(QUrl(callback)).queryItemValue(QStringLiteral("token")).toLatin1();
        QVERIFY2(token.startsWith("hv_"), qPrintable(callback));

        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines << QStringLiteral("Line %1 of the quarterly planning notes for the archive").arg(i);
        // A 2560×1600 image of 40 text lines, large enough that the requests take time to process.
        const QByteArray image = renderScreenshot(lines, QSize(2560, 1600));
        QList<QNetworkReply *> replies;
        QList<bool> isUpload;
        // Analyse, upload, analyse; only the upload stores anything.
        for (const bool upload : {false, true, false}) {
            QByteArray contentType;
            const QByteArray body = multipart(image, upload, &contentType);
            QNetworkRequest request(
                QUrl(QStringLiteral("http://127.0.0.1:%1/api/%2")
                         .arg(port)
                         .arg(upload ? QStringLiteral("screenshots") : QStringLiteral("ai/analyze"))));
            request.setRawHeader("Authorization", "Bearer " + token);
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
            QNetworkReply *reply = m_network.post(request, body);
            QSignalSpy progress(reply, &QNetworkReply::uploadProgress);
            // Waits until the whole body has been sent, so the server holds each request when the
            // signal comes. A reply that has already finished also ends the wait.
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished()
                                         || (!progress.isEmpty() && progress.last().at(0) == progress.last().at(1)
                                             && progress.last().at(0).toLongLong() == body.size()),
                                     20000);
            replies << reply;
            isUpload << upload;
        }
        // Sent directly with kill, after all three bodies have gone out.
        QCOMPARE(::kill(pid_t(service.processId()), SIGTERM), 0);

        int stored = 0;
        for (int i = 0; i < replies.size(); ++i) {
            const Answer answer = finish(replies[i]);
            // Each request must either finish normally or be refused with 503; a dropped
            // connection would show status 0 and its network error.
            QVERIFY2(answer.status == 200 || answer.status == 503,
                     qPrintable(QStringLiteral("status %1, network error %2: %3")
                                    .arg(answer.status)
                                    .arg(answer.error)
                                    .arg(QString::fromUtf8(answer.body))));
            if (answer.status == 503)
                QVERIFY(answer.body.contains("stopping"));
            // Only uploads answered 200 count toward the rows expected in the archive.
            if (answer.status == 200 && isUpload[i])
                ++stored;
        }
        QVERIFY(service.waitForFinished(60000));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);

        // The stop really came while requests were being worked on: answers
        // were logged after it, and the archive was closed last.
        const QByteArray serverLog = TestSupport::readFile(data + QStringLiteral("/halvest-server.log"));
        // Signal 15 is SIGTERM.
        const qsizetype stopAt = serverLog.indexOf("stopping on signal 15");
        QVERIFY2(stopAt >= 0, serverLog.constData());
        // At least one request was logged after the stop, and the archive was closed after the
        // last one.
        QVERIFY2(serverLog.lastIndexOf("POST /api/") > stopAt, serverLog.constData());
        QVERIFY(serverLog.lastIndexOf("archive closed") > serverLog.lastIndexOf("POST /api/"));

        const QString archive = data + QStringLiteral("/archive.db");
        QVERIFY(!QFileInfo::exists(archive + QStringLiteral("-wal")));
        // The archive holds exactly the screenshots whose uploads were answered 200.
        QCOMPARE(rows(archive, "SELECT count(*) FROM screenshots"), stored);
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(qPrintable(archive), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *check = nullptr;
        // integrity_check returns a single row reading "ok" when the database file is sound.
        QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
        QCOMPARE(sqlite3_step(check), SQLITE_ROW);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(check, 0))), QByteArray("ok"));
        sqlite3_finalize(check);
        sqlite3_close(db);
    }
};

QTEST_MAIN(TestServerService)
#include "test_server_service.moc"
