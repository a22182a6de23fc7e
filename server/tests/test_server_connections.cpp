#include "server/ConnectionLimits.h"
#include "server/OpenFileLimit.h"
#include "test_server_support.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <sys/resource.h>

namespace {

constexpr int kWaitMs = 10000;

// A raw connection from one loopback address (the whole 127/8 block is this
// machine), so tests can play several clients.
std::unique_ptr<QTcpSocket> connectFrom(const QString &from, quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    if (!socket->bind(QHostAddress(from), 0))
        return nullptr;
    socket->connectToHost(QHostAddress::LocalHost, port);
    if (!socket->waitForConnected(kWaitMs))
        return nullptr;
    return socket;
}

// Everything the service sends until it closes the connection.
QByteArray readUntilClosed(QTcpSocket &socket)
{
    QByteArray received;
    QSignalSpy closed(&socket, &QAbstractSocket::disconnected);
    if (socket.state() == QAbstractSocket::ConnectedState)
        closed.wait(kWaitMs);
    received += socket.readAll();
    return received;
}

// One complete request; the answer's status line.
QByteArray ask(QTcpSocket &socket)
{
    socket.write("GET /auth/desktop HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray received;
    QSignalSpy arrived(&socket, &QIODevice::readyRead);
    const QDeadlineTimer deadline(kWaitMs);
    // Until the page is complete, or the service hung up after a refusal.
    while (!received.contains("</html>") && !deadline.hasExpired()
           && (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0)) {
        arrived.wait(50);
        received += socket.readAll();
    }
    return received.left(received.indexOf("\r\n"));
}

} // namespace

class TestServerConnections : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServer> m_server;

    void limit(const std::function<void(ConnectionLimits &)> &adjust)
    {
        ConnectionLimits limits = m_server->server().connectionLimits();
        adjust(limits);
        m_server->server().setConnectionLimits(limits);
    }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->isRunning());
    }

    void connectionsThatNeverFinishTheirRequestAreClosed_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing sent") << QByteArray();
        QTest::newRow("half the headers") << QByteArray("GET /auth/desktop HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        QTest::newRow("body stalls") << QByteArray("POST /auth/magic HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                   "Content-Length: 100\r\n\r\nnonce=abc");
    }

    void connectionsThatNeverFinishTheirRequestAreClosed()
    {
        QFETCH(QByteArray, sent);
        StderrCapture log;
        limit([](ConnectionLimits &limits) {
            limits.headerTimeoutMs = 200;
            limits.bodyStallTimeoutMs = 200;
        });
        auto socket = connectFrom(QStringLiteral("127.0.0.1"), m_server->server().serverPort());
        QVERIFY(socket);
        socket->write(sent);
        QVERIFY(readUntilClosed(*socket).startsWith("HTTP/1.1 408"));
        QVERIFY(log.text().contains("closed:"));
    }

    void aKeptAliveConnectionIsClosedWhenIdle()
    {
        limit([](ConnectionLimits &limits) { limits.idleTimeoutMs = 200; });
        auto socket = connectFrom(QStringLiteral("127.0.0.1"), m_server->server().serverPort());
        QVERIFY(socket);
        QCOMPARE(ask(*socket), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(ask(*socket), QByteArray("HTTP/1.1 200 OK"));
        QCOMPARE(readUntilClosed(*socket), QByteArray());
    }

    // One address cannot take every connection: its extra ones are refused
    // at once while other clients are still answered, up to the total cap.
    void connectionsAreCappedPerAddressAndInAll()
    {
        StderrCapture log;
        limit([](ConnectionLimits &limits) {
            limits.maxPerPeer = 3;
            limits.maxTotal = 5;
        });
        const quint16 port = m_server->server().serverPort();
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(connectFrom(QStringLiteral("127.0.0.2"), port));
            QVERIFY(held.back());
            QCOMPARE(ask(*held.back()), QByteArray("HTTP/1.1 200 OK"));
        }
        auto extra = connectFrom(QStringLiteral("127.0.0.2"), port);
        QVERIFY(extra);
        QVERIFY(readUntilClosed(*extra).startsWith("HTTP/1.1 503"));

        auto neighbour = connectFrom(QStringLiteral("127.0.0.3"), port);
        QVERIFY(neighbour);
        QCOMPARE(ask(*neighbour), QByteArray("HTTP/1.1 200 OK"));
        auto owner = connectFrom(QStringLiteral("127.0.0.1"), port);
        QVERIFY(owner);
        QCOMPARE(ask(*owner), QByteArray("HTTP/1.1 200 OK"));
        auto oneTooMany = connectFrom(QStringLiteral("127.0.0.4"), port);
        QVERIFY(oneTooMany);
        QVERIFY(readUntilClosed(*oneTooMany).startsWith("HTTP/1.1 503"));

        // A connection given back makes room again.
        QSignalSpy gone(held.front().get(), &QAbstractSocket::disconnected);
        held.front()->disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                auto again = connectFrom(QStringLiteral("127.0.0.2"), port);
                return again && ask(*again) == "HTTP/1.1 200 OK";
            }(),
            kWaitMs);
        // The log says so once, not once per refused connection.
        QVERIFY2(log.text().count("refusing connections from 127.0.0.2") == 1, log.text().constData());
    }

    void theOpenFileLimitIsRaisedAndRespected()
    {
        rlimit before{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &before), 0);
        const quint64 soft = OpenFileLimit::raise();
        QCOMPARE(soft, quint64(before.rlim_max));
        QCOMPARE(OpenFileLimit::current(), soft);
        for (const quint64 files : {quint64(64), quint64(1024), quint64(1048576)}) {
            const ConnectionLimits limits = ConnectionLimits::forOpenFileLimit(files);
            QVERIFY(quint64(limits.maxTotal) < files);
            QVERIFY(limits.maxPerPeer <= limits.maxTotal);
        }
    }
};

QTEST_GUILESS_MAIN(TestServerConnections)
#include "test_server_connections.moc"
