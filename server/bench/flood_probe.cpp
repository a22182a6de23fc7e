// Floods a real halvest-server on this machine and measures whether its owner
// is still answered:
//   - 2,000 connections from 127.0.0.2 that send half a request and stop;
//   - 100 magic-link requests (each with a fresh form nonce) from 127.0.0.3;
//   - meanwhile the owner, from 127.0.0.1, opens the sign-in page every
//     250 ms; the time to each complete answer is printed.
// Every address is loopback: the probe never reaches beyond this machine.
//
//   flood_probe [seconds]   (default 15: long enough to see the header timeout)
#include "server/OpenFileLimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kHalfSent = 2000;
constexpr int kMagicPosts = 100;

// One raw HTTP exchange from a chosen loopback address.
class Exchange : public QObject
{
public:
    Exchange(const QString &from, quint16 port, const QByteArray &request, std::function<void(Exchange &)> done)
        : m_done(std::move(done))
    {
        m_socket.bind(QHostAddress(from), 0);
        connect(&m_socket, &QAbstractSocket::connected, this, [this, request]() { m_socket.write(request); });
        connect(&m_socket, &QIODevice::readyRead, this, [this]() {
            m_answer += m_socket.readAll();
            if (m_answer.contains("</html>") || m_answer.contains("\r\n\r\n{"))
                finish();
        });
        connect(&m_socket, &QAbstractSocket::disconnected, this, [this]() { finish(); });
        connect(&m_socket, &QAbstractSocket::errorOccurred, this, [this]() { finish(); });
        m_clock.start();
        m_socket.connectToHost(QHostAddress::LocalHost, port);
    }

    QByteArray answer() const { return m_answer; }
    int status() const { return m_answer.startsWith("HTTP/1.1 ") ? m_answer.mid(9, 3).toInt() : 0; }
    qint64 elapsedMs() const { return m_elapsed; }

private:
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_elapsed = m_clock.elapsed();
        m_socket.abort();
        m_done(*this);
    }

    QTcpSocket m_socket;
    QByteArray m_answer;
    QElapsedTimer m_clock;
    qint64 m_elapsed = -1;
    bool m_finished = false;
    std::function<void(Exchange &)> m_done;
};

QByteArray pageRequest()
{
    return "GET /auth/desktop HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, atoi(argv[1])) : 15;
    OpenFileLimit::raise();

    QTemporaryDir dir;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    server.setReadChannel(QProcess::StandardError);
    server.start(QStringLiteral(HALVEST_SERVER_BINARY),
                 {QStringLiteral("--config"), dir.filePath(QStringLiteral("server.json")), QStringLiteral("--data-dir"),
                  dir.filePath(QStringLiteral("data")), QStringLiteral("--port"), QStringLiteral("0")});
    QByteArray log;
    quint16 port = 0;
    static const QRegularExpression listening(QStringLiteral("port (\\d+)|127\\.0\\.0\\.1:(\\d+)"));
    while (port == 0 && server.waitForReadyRead(30000)) {
        log += server.readAllStandardError();
        const auto match = listening.match(QString::fromUtf8(log));
        if (match.hasMatch())
            port = quint16((match.captured(1).isEmpty() ? match.captured(2) : match.captured(1)).toUInt());
    }
    if (port == 0) {
        std::fprintf(stderr, "flood_probe: halvest-server did not start\n%s", log.constData());
        return 1;
    }
    // The service's own log is not part of the figures.
    QObject::connect(&server, &QProcess::readyReadStandardError, &server,
                     [&server]() { server.readAllStandardError(); });

    std::vector<std::unique_ptr<QTcpSocket>> flood;
    int floodRefused = 0;
    int floodTimedOut = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 lastFloodClose = 0;
    for (int i = 0; i < kHalfSent; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        raw->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
        QObject::connect(raw, &QAbstractSocket::connected, raw,
                         [raw]() { raw->write("GET /auth/desktop HTTP/1.1\r\nHost: 127.0.0.1\r\n"); });
        QObject::connect(raw, &QIODevice::readyRead, raw, [&, raw]() {
            const QByteArray answer = raw->readAll();
            if (answer.startsWith("HTTP/1.1 503"))
                ++floodRefused;
            else if (answer.startsWith("HTTP/1.1 408"))
                ++floodTimedOut;
            lastFloodClose = clock.elapsed();
        });
        raw->connectToHost(QHostAddress::LocalHost, port);
        flood.push_back(std::move(socket));
    }

    QMap<int, int> magicStatuses;
    int magicDone = 0;
    std::vector<std::unique_ptr<Exchange>> exchanges;
    std::function<void()> nextMagic = [&]() {
        if (magicDone == kMagicPosts)
            return;
        exchanges.push_back(
            std::make_unique<Exchange>(QStringLiteral("127.0.0.3"), port, pageRequest(), [&](Exchange &page) {
                static const QRegularExpression nonce(QStringLiteral("name=\"nonce\" value=\"([^\"]+)\""));
                const QByteArray body = "nonce=" + nonce.match(QString::fromUtf8(page.answer())).captured(1).toLatin1();
                const QByteArray post = "POST /auth/magic HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n" + body;
                exchanges.push_back(
                    std::make_unique<Exchange>(QStringLiteral("127.0.0.3"), port, post, [&](Exchange &answer) {
                        ++magicStatuses[answer.status()];
                        ++magicDone;
                        QTimer::singleShot(0, nextMagic);
                    }));
            }));
    };
    nextMagic();

    std::vector<qint64> ownerMs;
    int ownerFailures = 0;
    QTimer ownerTimer;
    QObject::connect(&ownerTimer, &QTimer::timeout, [&]() {
        exchanges.push_back(
            std::make_unique<Exchange>(QStringLiteral("127.0.0.1"), port, pageRequest(), [&](Exchange &answer) {
                if (answer.status() == 200)
                    ownerMs.push_back(answer.elapsedMs());
                else
                    ++ownerFailures;
            }));
    });
    ownerTimer.start(250);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    ownerTimer.stop();

    int stillOpen = 0;
    for (const auto &socket : flood)
        stillOpen += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    std::sort(ownerMs.begin(), ownerMs.end());
    const auto at = [&](double q) { return ownerMs.empty() ? -1 : ownerMs[size_t(q * double(ownerMs.size() - 1))]; };
    std::printf("flood: %d half-sent connections from 127.0.0.2: %d refused at once (503), %d closed by the header "
                "timeout (408), %d still open after %d s; last closed at %.1f s\n",
                kHalfSent, floodRefused, floodTimedOut, stillOpen, seconds, double(lastFloodClose) / 1000.0);
    std::printf("magic-link posts from 127.0.0.3: %d sent;", magicDone);
    for (auto it = magicStatuses.cbegin(); it != magicStatuses.cend(); ++it)
        std::printf(" %d x HTTP %d;", it.value(), it.key());
    std::printf("\nowner (127.0.0.1) sign-in page: %zu answered, %d failed; median %lld ms, p95 %lld ms, max %lld ms\n",
                ownerMs.size(), ownerFailures, static_cast<long long>(at(0.5)), static_cast<long long>(at(0.95)),
                static_cast<long long>(at(1.0)));
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
