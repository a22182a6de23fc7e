#include "log/ServerLog.h"
#include "test_server_support.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// JOURNAL_STREAM as systemd sets it for a stream it connected: the device
// and inode numbers of what the process's stderr is.
QByteArray streamId(int descriptor)
{
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0)
        return {};
    return QByteArray::number(qulonglong(status.st_dev)) + ':' + QByteArray::number(qulonglong(status.st_ino));
}

QByteArray streamId(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? streamId(file.handle()) : QByteArray();
}

const QRegularExpression kTimestamped(QStringLiteral("^(<\\d>)?\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d"));

} // namespace

// The service's log under systemd: the journal, told by JOURNAL_STREAM, gets
// every line with its priority and without a timestamp of the service's own.
class TestServerJournal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        ServerLog::closeFile();
        qunsetenv("JOURNAL_STREAM");
        qInstallMessageHandler(nullptr);
    }

    // A real service from start to stop, its stderr a file as the journal's
    // stream would be; JOURNAL_STREAM naming another stream (a service that
    // was started from one and redirected) means no journal.
    void everyLineReachesTheJournal_data()
    {
        QTest::addColumn<bool>("journal");
        QTest::newRow("stderr is the journal") << true;
        QTest::newRow("stderr is another file") << false;
    }

    void everyLineReachesTheJournal()
    {
        QFETCH(bool, journal);
        QTemporaryDir dir;
        const QString errors = dir.filePath(QStringLiteral("stderr"));
        QVERIFY(QFile(errors).open(QIODevice::WriteOnly));
        const QString other = dir.filePath(QStringLiteral("other"));
        QVERIFY(QFile(other).open(QIODevice::WriteOnly));

        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("JOURNAL_STREAM"), QString::fromLatin1(streamId(journal ? errors : other)));
        server.setProcessEnvironment(environment);
        server.setStandardErrorFile(errors);
        server.start(QStringLiteral(HALVEST_SERVER_BINARY),
                     {QStringLiteral("--config"), dir.filePath(QStringLiteral("server.json")), QStringLiteral("--port"),
                      QStringLiteral("0"), QStringLiteral("--data-dir"), dir.filePath(QStringLiteral("archive"))});
        const QRegularExpression listening(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QRegularExpressionMatch match;
        QTRY_VERIFY_WITH_TIMEOUT((match = listening.match(QString::fromUtf8(readAll(errors)))).hasMatch(), 60000);

        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(match.captured(1).toUInt()));
        QVERIFY(socket.waitForConnected(10000));
        socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(
            socket.readAll().contains(" 302 ") || socket.state() != QAbstractSocket::ConnectedState, 15000);
        QCOMPARE(::kill(pid_t(server.processId()), SIGTERM), 0);
        QVERIFY(server.waitForFinished(60000));
        QCOMPARE(server.exitCode(), 0);

        const QByteArray text = readAll(errors);
        const QList<QByteArray> lines = text.trimmed().split('\n');
        if (journal) {
            for (const QByteArray &line : lines) {
                QVERIFY2(QRegularExpression(QStringLiteral("^<[2-7]>")).match(QString::fromUtf8(line)).hasMatch(),
                         line.constData());
                QVERIFY2(!kTimestamped.match(QString::fromUtf8(line)).hasMatch(), line.constData());
            }
            QVERIFY2(text.contains("\n<6>GET / 302\n"), text.constData());
            QVERIFY(text.contains("\n<6>stopping on signal 15: answering the requests in flight\n"));
            QVERIFY(text.contains("\n<6>archive closed\n"));
        } else {
            // Start-up only, as before: after that a plain file would grow
            // without bound beside the log file.
            for (const QByteArray &line : lines)
                QVERIFY2(kTimestamped.match(QString::fromUtf8(line)).hasMatch(), line.constData());
            QVERIFY(!text.contains("GET / 302"));
        }
        // The log file is kept either way, timestamps and all.
        const QByteArray file = readAll(dir.filePath(QStringLiteral("archive/halvest-server.log")));
        QVERIFY(file.contains(" GET / 302\n"));
        QVERIFY(file.contains(" archive closed\n"));
    }

    // Why the service could not start is an error to the journal, as the
    // last line of a failed unit.
    void aStartThatFailsSaysWhyAsAnError()
    {
        QTemporaryDir dir;
        const QString errors = dir.filePath(QStringLiteral("stderr"));
        QVERIFY(QFile(errors).open(QIODevice::WriteOnly));
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("JOURNAL_STREAM"), QString::fromLatin1(streamId(errors)));
        server.setProcessEnvironment(environment);
        server.setStandardErrorFile(errors);
        server.start(QStringLiteral(HALVEST_SERVER_BINARY),
                     {QStringLiteral("--config"), dir.filePath(QStringLiteral("server.json")), QStringLiteral("--port"),
                      QStringLiteral("http")});
        QVERIFY(server.waitForFinished(60000));
        QCOMPARE(server.exitCode(), 2);
        QCOMPARE(readAll(errors), QByteArray("<3>halvest-server: --port must be a number from 0 to 65535\n"));
    }

    // A sign-in link stays in the owner's file; the journal, which others may
    // read, learns only where to find it. A warning of several lines is a
    // warning on each.
    void secretsStayInTheFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("halvest-server.log"));
        StderrCapture journal;
        qputenv("JOURNAL_STREAM", streamId(STDERR_FILENO));
        QVERIFY(ServerLog::stderrIsJournal());
        QString error;
        QVERIFY(ServerLog::openFile(path, ServerLog::kDefaultMaxFileBytes, 1, &error));
        ServerLog::setEchoToStderr(false);
        ServerLog::takeQtMessages();

        ServerLog::secretLine(QStringLiteral("magic link: http://x/auth/magic?code=secret1"),
                              QStringLiteral("magic link written to the log file"));
        qWarning("first\nsecond");
        QCOMPARE(journal.text(), QByteArray("<6>magic link written to the log file\n<4>warning: first\n<4>second\n"));
        QVERIFY(readAll(path).contains(" magic link: http://x/auth/magic?code=secret1\n"));

        // With no file to keep it in, the link has no other place.
        ServerLog::closeFile();
        ServerLog::secretLine(QStringLiteral("magic link: code=secret2"), QStringLiteral("written to the log file"));
        QVERIFY(journal.text().endsWith("<6>magic link: code=secret2\n"));
    }
};

QTEST_GUILESS_MAIN(TestServerJournal)
#include "test_server_journal.moc"
