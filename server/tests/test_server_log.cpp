/*
 * Checks how the server's log behaves: request lines are clipped, the log file rotates by size and
 * stays private, and service failures are logged with their cause while secrets stay out of the
 * log and internals out of the reply. It also checks that Qt warnings are routed into the file
 * with a timestamp. Tests that open a log file or install a handler rely on cleanup to close and
 * reset them, so each test starts from the default state.
 */
#include "log/ServerLog.h"
#include "server/ServerContext.h"
#include "storage/db/Database.h"
#include "test_server_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Returns an empty array when the file cannot be opened, so a missing file simply fails the
// contains checks.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestServerLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs after every test; without it a file opened or a handler installed by one test would
    // still receive the next test's lines.
    void cleanup()
    {
        ServerLog::closeFile();
        qInstallMessageHandler(nullptr);
    }

    // Three 60 MB paths once added 180 MiB to the log.
    void requestTextIsClippedInTheLog()
    {
        TestServer server;
        QVERIFY(server.isRunning());
        StderrCapture log;
        // The path is 100001 characters; the expected marker says 99701 are left out, so 300 of
        // them remain in the line.
        const QString path = QStringLiteral("/") + QString(100000, QLatin1Char('a'));
        QCOMPARE(server.send("GET", path).status, 404);
        const QByteArray text = log.text();
        QVERIFY2(text.size() < 1000, text.left(1000).constData());
        QVERIFY(text.contains("… (99701 more characters) 404"));
    }

    void theLogFileRotatesBySize()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("halvest-server.log"));
        QString error;
        // A 2000-byte limit, with two older files kept beside the current one.
        QVERIFY2(ServerLog::openFile(path, 2000, 2, &error), qPrintable(error));
        ServerLog::setEchoToStderr(false);
        StderrCapture echo;
        // Each line is at least 49 characters, so 200 lines come to about 10000 bytes. That is
        // more than three 2000-byte files can hold together, which forces several rotations and
        // the loss of the oldest lines.
        for (int i = 0; i < 200; ++i)
            ServerLog::line(QStringLiteral("line %1 ").arg(i, 3, 10, QLatin1Char('0')) + QString(40, QLatin1Char('x')));
        for (const QString &name : {path, path + QStringLiteral(".1"), path + QStringLiteral(".2")}) {
            QVERIFY2(QFileInfo::exists(name), qPrintable(name));
            QVERIFY(QFileInfo(name).size() <= 2000);
        }
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".3")));
        QVERIFY(readAll(path).contains("line 199 "));
        // Not also to a redirected stderr, which nothing rotates.
        QCOMPARE(echo.text(), QByteArray());
        // The first lines were pushed out even of the oldest file kept.
        QVERIFY(!readAll(path + QStringLiteral(".2")).contains("line 000 "));
        // It may hold a sign-in link: the owner's alone.
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // The owner learns why the service failed; the client gets no internals.
    void failuresOfTheServiceSayWhy()
    {
        TestServer server;
        QVERIFY(server.isRunning());
        // Removing the table makes storing visits fail inside the server.
        server.context().storage->withConnection([](Database &db) { return db.exec("DROP TABLE visits"); });
        const auto signIn = server.signIn();
        StderrCapture log;
        const auto reply = server.send(
            "POST", QStringLiteral("/api/memories/history?token=secret-query"),
            R"({"device_id":"Desk","visits":[{"browser":"chrome","profile_dir":"Default","url":"https://a.example/",)"
            R"("title":"a","visit_count":1,"last_visit_at":"2025-01-31T09:15:00.000Z"}]})",
            {{"Authorization", "Bearer " + signIn.token}, {"Content-Type", "application/json"}});
        QCOMPARE(reply.status, 500);
        QVERIFY(!reply.body.contains("no such table"));
        const QByteArray text = log.text();
        QVERIFY2(text.contains("POST /api/memories/history 500: storing visits: no such table: visits"),
                 text.constData());
        QVERIFY(!text.contains("secret-query"));
        // mid(3) skips the first three characters, so the check looks for the token's distinctive
        // part rather than a short prefix.
        QVERIFY(!text.contains(signIn.token.mid(3)));
    }

    void libraryWarningsGoThroughTheLog()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("halvest-server.log"));
        QString error;
        QVERIFY(ServerLog::openFile(path, ServerLog::kDefaultMaxFileBytes, 1, &error));
        // Routes qWarning output into the open log file until cleanup resets the handler.
        ServerLog::takeQtMessages();
        StderrCapture quiet;
        qWarning("libpng warning: iCCP: known incorrect sRGB profile");
        // A 5000-character warning, which must come out clipped under 500 characters.
        qWarning("%s", QByteArray(5000, 'w').constData());
        const QStringList lines = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // A UTC timestamp to the second, then the level.
        static const QRegularExpression stamped(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ warning: "));
        QVERIFY(stamped.match(lines[0]).hasMatch());
        QVERIFY(lines[0].endsWith(QLatin1String("libpng warning: iCCP: known incorrect sRGB profile")));
        QVERIFY(lines[1].size() < 500);
    }
};

QTEST_GUILESS_MAIN(TestServerLog)
#include "test_server_log.moc"
