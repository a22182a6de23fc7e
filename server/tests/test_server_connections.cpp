#include "BlankPng.h"
#include "ForeignUserFlood.h"
#include "routes/DecodeBudget.h"
#include "server/ConnectionLimits.h"
#include "server/OpenFileLimit.h"
#include "server/ServerContext.h"
#include "test_server_support.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <sys/resource.h>
#include <unistd.h>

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
            limits.bodyRateWindowMs = 200;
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

    // A body that keeps coming, a byte at a time, is cut off all the same:
    // the connection is closed before the body is complete.
    void aTricklingBodyIsCutOff()
    {
        StderrCapture log;
        limit([](ConnectionLimits &limits) {
            limits.bodyRateWindowMs = 300;
            limits.minBodyBytesPerSecond = 1000;
        });
        auto socket = connectFrom(QStringLiteral("127.0.0.1"), m_server->server().serverPort());
        QVERIFY(socket);
        constexpr int kBody = 60000;
        socket->write("POST /auth/magic HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(kBody)
                      + "\r\n\r\n");
        int sent = 0;
        QTimer trickle;
        QObject::connect(&trickle, &QTimer::timeout, socket.get(), [&]() {
            if (socket->state() == QAbstractSocket::ConnectedState && sent < kBody) {
                socket->write("n");
                ++sent;
            }
        });
        trickle.start(50);
        const QByteArray answer = readUntilClosed(*socket);
        trickle.stop();
        QVERIFY2(answer.startsWith("HTTP/1.1 408"), answer.constData());
        QVERIFY(sent > 0);
        QVERIFY(sent < kBody);
        QVERIFY(log.text().contains("slower than 1000 bytes per second"));
    }

    // Other accounts on this machine can connect from any loopback address;
    // each gets one share, whichever addresses it uses, and their trickling
    // uploads are cut off, while the service's own user is still answered
    // from the connections kept for it.
    void floodsFromOtherLocalUsersLeaveTheOwnerServed()
    {
        if (geteuid() != 0)
            QSKIP("playing other OS users needs root");
        StderrCapture log;
        limit([](ConnectionLimits &limits) {
            limits.maxPerPeer = 4;
            limits.maxTotal = 10;
            limits.ownerReserve = 2;
            limits.bodyRateWindowMs = 3000;
            limits.minBodyBytesPerSecond = 1000;
        });
        const quint16 port = m_server->server().serverPort();
        ForeignUserFlood::Plan plan;
        plan.port = port;
        plan.connections = 12;
        plan.expectAccepted = 4;
        plan.trickleMs = 100;
        // One account from twelve addresses, one from the owner's own.
        plan.uid = 65534;
        plan.firstAddress = 2;
        ForeignUserFlood manyAddresses(plan);
        plan.uid = 65533;
        plan.firstAddress = 0;
        ForeignUserFlood ownersAddress(plan);
        QVERIFY(manyAddresses.started() && ownersAddress.started());
        QSignalSpy firstCounted(&manyAddresses, &ForeignUserFlood::refusalsCounted);
        QSignalSpy secondCounted(&ownersAddress, &ForeignUserFlood::refusalsCounted);
        QVERIFY(firstCounted.wait(kWaitMs));
        QVERIFY(!secondCounted.isEmpty() || secondCounted.wait(kWaitMs));
        for (const ForeignUserFlood *flood : {&manyAddresses, &ownersAddress}) {
            QCOMPARE(flood->report().refused, 8);
            QCOMPARE(flood->report().stillOpen, 4);
        }

        // The two hold every connection others may have; the owner, on the
        // same address as one of them, is answered all the same.
        std::vector<std::unique_ptr<QTcpSocket>> owner;
        for (int i = 0; i < 2; ++i) {
            owner.push_back(connectFrom(QStringLiteral("127.0.0.1"), port));
            QVERIFY(owner.back());
            QCOMPARE(ask(*owner.back()), QByteArray("HTTP/1.1 200 OK"));
        }

        QSignalSpy firstDone(&manyAddresses, &ForeignUserFlood::finished);
        QSignalSpy secondDone(&ownersAddress, &ForeignUserFlood::finished);
        QVERIFY(firstDone.wait(60000));
        QVERIFY(!secondDone.isEmpty() || secondDone.wait(60000));
        for (const ForeignUserFlood *flood : {&manyAddresses, &ownersAddress}) {
            QCOMPARE(flood->report().cutOff, 4);
            QCOMPARE(flood->report().stillOpen, 0);
        }
        // Said once per client, not once per refused connection.
        QCOMPARE(log.text().count("refusing connections from user 65534"), 1);
    }

    // The HTTP layer answers a request whose lines end in a bare LF; the
    // connection is then idle like any other, never timed out as if its
    // headers had not arrived.
    void aBareLineFeedRequestGetsOneAnswer()
    {
        limit([](ConnectionLimits &limits) {
            limits.headerTimeoutMs = 200;
            limits.idleTimeoutMs = 1500;
        });
        auto socket = connectFrom(QStringLiteral("127.0.0.1"), m_server->server().serverPort());
        QVERIFY(socket);
        socket->write("GET /auth/desktop HTTP/1.1\nHost: 127.0.0.1\n\n");
        const QByteArray answer = readUntilClosed(*socket);
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
        QCOMPARE(answer.count("HTTP/1.1 "), 1);
    }

    // Requests on connections still open while the service stops are
    // refused, and the log says why, as for every 5xx.
    void stoppingAnswersAreLoggedWithTheirCause()
    {
        StderrCapture log;
        auto socket = connectFrom(QStringLiteral("127.0.0.1"), m_server->server().serverPort());
        QVERIFY(socket);
        QCOMPARE(ask(*socket), QByteArray("HTTP/1.1 200 OK"));
        m_server->server().stop();
        socket->write("GET /auth/desktop HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const QByteArray answer = readUntilClosed(*socket);
        QVERIFY2(answer.startsWith("HTTP/1.1 503"), answer.constData());
        const QByteArray text = log.text();
        QVERIFY2(text.contains("503: the service is stopping"), text.constData());
        QVERIFY(!text.contains("no cause given"));
    }

    // A client that asks for the connection to end gets its answer and then
    // a closed socket, not a connection held until the idle timeout.
    void connectionCloseIsHonoured()
    {
        auto socket = connectFrom(QStringLiteral("127.0.0.1"), m_server->server().serverPort());
        QVERIFY(socket);
        socket->write("GET /auth/desktop HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        const QByteArray answer = readUntilClosed(*socket);
        QVERIFY(answer.startsWith("HTTP/1.1 200"));
        QVERIFY(answer.contains("</html>"));
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    }

    // Without a valid token an upload is answered from its headers, before
    // a byte of its body is sent; so is a large body anywhere but the API.
    void requestsThatWillBeRefusedAreAnsweredFromTheirHeaders_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("upload without a token")
            << QByteArray("POST /api/screenshots HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 41943040\r\n\r\n")
            << QByteArray("HTTP/1.1 401");
        QTest::newRow("upload with a made-up token")
            << QByteArray("POST /api/ai/analyze HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer hv_nope\r\n"
                          "Content-Length: 41943040\r\n\r\n")
            << QByteArray("HTTP/1.1 401");
        QTest::newRow("encoded API path")
            << QByteArray("POST /%61pi/screenshots HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 41943040\r\n\r\n")
            << QByteArray("HTTP/1.1 401");
        QTest::newRow("large sign-in form")
            << QByteArray("POST /auth/magic HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n")
            << QByteArray("HTTP/1.1 413");
    }

    void requestsThatWillBeRefusedAreAnsweredFromTheirHeaders()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, status);
        auto socket = connectFrom(QStringLiteral("127.0.0.1"), m_server->server().serverPort());
        QVERIFY(socket);
        socket->write(head);
        QSignalSpy arrived(socket.get(), &QIODevice::readyRead);
        QVERIFY(arrived.wait(kWaitMs));
        QVERIFY(socket->readAll().startsWith(status));
        // A client that sends its whole body before reading (most do) still
        // gets the answer, then the service hangs up; the body is dropped.
        const qint64 length = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"))
                                  .match(QString::fromLatin1(head))
                                  .captured(1)
                                  .toLongLong();
        socket->write(QByteArray(length, 'x'));
        QCOMPARE(readUntilClosed(*socket), QByteArray());
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
    }

    // A complete chunked body is not timed while its answer is worked out,
    // which for an analysis takes far longer than one rate window.
    void aCompleteChunkedBodyWaitsForItsAnswer()
    {
        const QByteArray token = m_server->signIn().token;
        QVERIFY(!token.isEmpty());
        limit([](ConnectionLimits &limits) {
            limits.bodyRateWindowMs = 50;
            limits.minBodyBytesPerSecond = 1000;
        });
        const QByteArray boundary = "chunkedboundary";
        const QByteArray form = "--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n"
            + blankPng(640, 400, 8, 3) + "\r\n--" + boundary + "--\r\n";
        // The analysis waits for room in the decode budget until released.
        DecodeBudget &budget = m_server->context().decodeBudget;
        auto held = budget.take(budget.totalBytes());
        QVERIFY(held);
        auto socket = connectFrom(QStringLiteral("127.0.0.1"), m_server->server().serverPort());
        QVERIFY(socket);
        socket->write("POST /api/ai/analyze HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                      + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
                      + "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                      + QByteArray::number(form.size(), 16) + "\r\n" + form + "\r\n0\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(budget.waiting(), 1, kWaitMs);
        // Many rate windows pass without a byte; the connection must stay.
        QSignalSpy arrived(socket.get(), &QIODevice::readyRead);
        QVERIFY(!arrived.wait(500));
        held.reset();
        const QByteArray answer = readUntilClosed(*socket);
        QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.left(200).constData());
    }

    // With a valid token the body is awaited and the route answers.
    void anAuthorisedUploadIsReadWhole()
    {
        const QByteArray token = m_server->signIn().token;
        QVERIFY(!token.isEmpty());
        const auto reply
            = m_server->send("POST", QStringLiteral("/api/memories/browser-profiles"), QByteArray("{\"profiles\":[]}"),
                             {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
        QCOMPARE(reply.status, 200);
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
