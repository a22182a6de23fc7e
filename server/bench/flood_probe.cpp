// Floods a real halvest-server on this machine and measures whether its owner
// is still answered:
//   - 2,000 connections that send half a request and stop: from another OS
//     user on the owner's own address when run as root, else from 127.0.0.2
//     by the service's own user (who may flood himself);
//   - 100 magic-link requests (each with a fresh form nonce) from 127.0.0.3;
//   - meanwhile the owner, from 127.0.0.1, opens the sign-in page every
//     250 ms; the time to each complete answer is printed.
//   - then (run as root) another OS user opens 200 connections from the
//     owner's own address, 127.0.0.1, and trickles their bodies a byte every
//     10 s, while the owner keeps asking as before;
//   - then (run as root) another OS user opens 64 uploads to the API without
//     a token, each declaring 66 MiB: they are refused from their headers,
//     but send 32 MiB at once and then trickle above the minimum rate; the
//     service's peak memory meanwhile is what it kept of them;
//   - then the owner signs in and uploads bombs, several at once: 16-bit
//     RGBA PNGs of 7745 x 7745 (the decode budget cannot hold one) and of
//     4096 x 4096, progressive JPEGs, grey PNGs and lossless WebPs; the
//     service's peak memory is read from /proc for each set, and the owner's
//     sign-in page is timed every 50 ms meanwhile.
// Every address is loopback: the probe never reaches beyond this machine.
//
//   flood_probe [seconds]   (default 15 per flood: long enough to see the header timeout)
#include "BlankPictures.h"
#include "BlankPng.h"
#include "ForeignUserFlood.h"
#include "ServerProcess.h"
#include "core/common/MultipartWriter.h"
#include "server/OpenFileLimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kHalfSent = 2000;
constexpr int kMagicPosts = 100;
constexpr int kSlowUploads = 200;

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

// The owner asking for the sign-in page every 250 ms while something else
// goes on; prints how it fared.
class OwnerProbe
{
public:
    OwnerProbe(quint16 port, std::vector<std::unique_ptr<Exchange>> &exchanges, int everyMs = 250)
    {
        // Answers still on their way when the probe is printed and replaced
        // land in the times it leaves behind.
        QObject::connect(&m_timer, &QTimer::timeout, [times = m_times, port, &exchanges]() {
            exchanges.push_back(
                std::make_unique<Exchange>(QStringLiteral("127.0.0.1"), port, pageRequest(), [times](Exchange &answer) {
                    if (answer.status() == 200)
                        times->ms.push_back(answer.elapsedMs());
                    else
                        ++times->failures;
                }));
        });
        m_timer.start(everyMs);
    }

    void print(const char *while_)
    {
        m_timer.stop();
        // The request in flight when the work ends is part of the figures.
        QEventLoop settle;
        QTimer::singleShot(1000, &settle, &QEventLoop::quit);
        settle.exec();
        std::vector<qint64> ms = m_times->ms;
        std::sort(ms.begin(), ms.end());
        const auto at = [&](double q) { return ms.empty() ? -1 : ms[size_t(q * double(ms.size() - 1))]; };
        std::printf("owner (127.0.0.1) sign-in page %s: %zu answered, %d failed; median %lld ms, p95 %lld ms, max "
                    "%lld ms\n",
                    while_, ms.size(), m_times->failures, static_cast<long long>(at(0.5)),
                    static_cast<long long>(at(0.95)), static_cast<long long>(at(1.0)));
    }

private:
    struct Times
    {
        std::vector<qint64> ms;
        int failures = 0;
    };
    std::shared_ptr<Times> m_times = std::make_shared<Times>();
    QTimer m_timer;
};

void runFor(int seconds)
{
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
}

// Starts the service's peak resident memory afresh, so each case reads its own.
void resetPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Signs in through the one-click form as the service's own user; the token.
QByteArray signIn(QNetworkAccessManager &network, const QString &base)
{
    const auto fetch = [&](QNetworkReply *reply) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return reply;
    };
    QNetworkReply *page = fetch(network.get(QNetworkRequest(QUrl(base + QStringLiteral("/auth/desktop")))));
    static const QRegularExpression nonce(QStringLiteral("name=\"nonce\" value=\"([^\"]+)\""));
    const QByteArray form = "nonce=" + nonce.match(QString::fromUtf8(page->readAll())).captured(1).toLatin1();
    QNetworkRequest post(QUrl(base + QStringLiteral("/auth/desktop")));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    post.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *done = fetch(network.post(post, form));
    return QUrlQuery(QUrl(QString::fromLatin1(done->rawHeader("Location"))))
        .queryItemValue(QStringLiteral("token"))
        .toLatin1();
}

// Uploads of one image at once; their statuses.
QMap<int, int> uploadAtOnce(QNetworkAccessManager &network, const QString &base, const QByteArray &token,
                            const QByteArray &image, int copies)
{
    QMap<int, int> statuses;
    int pending = copies;
    QEventLoop loop;
    for (int i = 0; i < copies; ++i) {
        MultipartWriter writer(MultipartWriter::newBoundary());
        // Bytes after the image's end make each file distinct; decoders stop
        // at the end chunk.
        writer.appendFile(QStringLiteral("file"), QStringLiteral("bomb.png"), QStringLiteral("image/png"),
                          image + QByteArray::number(i));
        QNetworkRequest request(QUrl(base + QStringLiteral("/api/screenshots")));
        request.setRawHeader("Authorization", "Bearer " + token);
        request.setHeader(QNetworkRequest::ContentTypeHeader, writer.contentType());
        request.setTransferTimeout(600000);
        writer.appendLineBreak();
        writer.appendClosing();
        QNetworkReply *reply = network.post(request, writer.body());
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&, reply]() {
            ++statuses[reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()];
            reply->deleteLater();
            if (--pending == 0)
                loop.quit();
        });
    }
    loop.exec();
    return statuses;
}

void printStatuses(const QMap<int, int> &statuses)
{
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        std::printf(" %d x HTTP %d;", it.value(), it.key());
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

    // On this machine the service counts clients by OS user: a flood is
    // only another client's when another user sends it, which needs root.
    const bool root = geteuid() == 0;
    std::unique_ptr<ForeignUserFlood> foreignHalfSent;
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    int floodRefused = 0;
    int floodTimedOut = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 lastFloodClose = 0;
    if (root) {
        ForeignUserFlood::Plan plan;
        plan.uid = 65534;
        plan.port = port;
        plan.connections = kHalfSent;
        plan.headersOnly = true;
        plan.expectAccepted = 64;
        plan.deadlineMs = seconds * 1000;
        foreignHalfSent = std::make_unique<ForeignUserFlood>(plan);
    }
    for (int i = 0; i < (root ? 0 : kHalfSent); ++i) {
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

    auto owner = std::make_unique<OwnerProbe>(port, exchanges);
    runFor(seconds);

    int stillOpen = 0;
    for (const auto &socket : flood)
        stillOpen += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    if (foreignHalfSent) {
        if (!foreignHalfSent->done()) {
            QEventLoop loop;
            QObject::connect(foreignHalfSent.get(), &ForeignUserFlood::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        const auto &report = foreignHalfSent->report();
        std::printf("flood: %d half-sent connections from uid 65534 on 127.0.0.1: %d refused at once (503), %d "
                    "closed by the header timeout (408), %d closed otherwise, %d still open after %d s\n",
                    kHalfSent, report.refused, report.cutOff, report.otherwiseClosed, report.stillOpen, seconds);
        foreignHalfSent.reset();
    } else {
        std::printf("flood: %d half-sent connections from 127.0.0.2, by the service's own user (run as root to play "
                    "another): %d refused at once (503), %d closed by the header timeout (408), %d still open after "
                    "%d s; last closed at %.1f s\n",
                    kHalfSent, floodRefused, floodTimedOut, stillOpen, seconds, double(lastFloodClose) / 1000.0);
    }
    std::printf("magic-link posts from 127.0.0.3: %d sent;", magicDone);
    printStatuses(magicStatuses);
    std::printf("\n");
    owner->print("during that flood");
    flood.clear();

    if (root) {
        ForeignUserFlood::Plan plan;
        plan.uid = 65534;
        plan.port = port;
        plan.connections = kSlowUploads;
        plan.expectAccepted = 64;
        plan.trickleMs = 10000;
        plan.deadlineMs = seconds * 1000;
        owner = std::make_unique<OwnerProbe>(port, exchanges);
        ForeignUserFlood slow(plan);
        QEventLoop loop;
        QObject::connect(&slow, &ForeignUserFlood::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot((seconds + 30) * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const auto &report = slow.report();
        std::printf("slow uploads from uid 65534 on 127.0.0.1: %d connections, a body byte every 10 s: %d refused at "
                    "once (503), %d cut off as too slow (408), %d closed otherwise, %d still open after %d s\n",
                    kSlowUploads, report.refused, report.cutOff, report.otherwiseClosed, report.stillOpen, seconds);
        owner->print("during the slow uploads");
    } else {
        std::printf("slow uploads from another OS user: skipped (run as root to play one)\n");
    }

    if (root) {
        ForeignUserFlood::Plan plan;
        plan.uid = 65534;
        plan.port = port;
        plan.connections = 64;
        plan.expectAccepted = 64;
        plan.unauthorisedUpload = true;
        plan.bodyBytes = 66 * 1024 * 1024;
        plan.burstBytes = 32 * 1024 * 1024;
        plan.trickleBytes = 12 * 1024;
        plan.trickleMs = 1000;
        plan.ignoreAnswers = true;
        plan.deadlineMs = seconds * 1000;
        resetPeak(server.processId());
        const long before = ServerProcess::peakMiB(server.processId());
        owner = std::make_unique<OwnerProbe>(port, exchanges);
        ForeignUserFlood refused(plan);
        QEventLoop loop;
        QObject::connect(&refused, &ForeignUserFlood::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot((seconds + 120) * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        std::printf("refused uploads from uid 65534: 64 without a token, 66 MiB declared, 32 MiB sent at once, then "
                    "12 KiB/s: service peak memory %ld MiB (%ld MiB before); %d still open after %d s\n",
                    ServerProcess::peakMiB(server.processId()), before, refused.report().stillOpen, seconds);
        owner->print("during the refused uploads");
    } else {
        std::printf("refused uploads from another OS user: skipped (run as root to play one)\n");
    }

    QNetworkAccessManager network;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QByteArray token = signIn(network, base);
    if (token.isEmpty()) {
        std::printf("bombs: could not sign in\n");
    } else {
        struct Bomb
        {
            const char *name;
            std::function<QByteArray()> make;
            int copies;
        };
        const Bomb bombs[] = {
            {"16-bit RGBA PNG 7745x7745", [] { return blankPng(7745, 7745, 16, 4); }, 8},
            {"16-bit RGBA PNG 4096x4096", [] { return blankPng(4096, 4096, 16, 4); }, 8},
            {"progressive JPEG 4:4:4 6300x6300", [] { return blankJpeg(6300, 6300, 3, true); }, 4},
            {"grey PNG 9000x9000", [] { return blankPng(9000, 9000, 8, 1); }, 8},
            {"16-bit grey PNG 9000x9000", [] { return blankPng(9000, 9000, 16, 1); }, 4},
            {"lossless WebP 8000x8000", [] { return blankWebp(8000, 8000, true); }, 4},
        };
        for (const Bomb &bomb : bombs) {
            const QByteArray image = bomb.make();
            resetPeak(server.processId());
            const long before = ServerProcess::peakMiB(server.processId());
            owner = std::make_unique<OwnerProbe>(port, exchanges, 50);
            const QMap<int, int> statuses = uploadAtOnce(network, base, token, image, bomb.copies);
            std::printf("%d %s (%lld KiB each) at once:", bomb.copies, bomb.name,
                        static_cast<long long>(image.size() / 1024));
            printStatuses(statuses);
            std::printf(" service peak memory %ld MiB (%ld MiB before)\n", ServerProcess::peakMiB(server.processId()),
                        before);
            owner->print("meanwhile");
        }
    }
    server.terminate();
    server.waitForFinished(10000);
    return 0;
}
