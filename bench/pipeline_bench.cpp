// Screenshots through the whole pipeline (library read, analysis, upload,
// tracker) against the floor: a bare client posting the same request bodies
// with the same four in flight, to a local service that answers at once.
// Also measures how long the main thread is ever blocked while the engine
// runs, and the peak resident memory.
//
//   pipeline_bench [screenshots]   (default 500)
#include "core/engine/SyncEngine.h"
#include "core/service/AIProcessor.h"
#include "core/service/Uploader.h"
#include "core/settings/Config.h"
#include "platform/ScreenshotFolderLibrary.h"
#include "support/FixedAccessProbe.h"
#include "support/InMemoryCredentialStore.h"
#include "support/InMemoryLoginItem.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <QCoroNetworkReply>
#include <QCoroTask>

#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kInFlight = 4;

// An HTTP/1.1 service on its own thread that reads each request whole and
// answers at once: analysis requests with an analysis, anything else with a
// stored upload.
class InstantService : public QTcpServer
{
public:
    InstantService()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection())
                serve(socket);
        });
    }

private:
    static void serve(QTcpSocket *socket)
    {
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            for (;;) {
                const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
                if (headerEnd < 0)
                    return;
                const QByteArray headers = buffer->left(headerEnd).toLower();
                const qsizetype at = headers.indexOf("content-length:");
                const qsizetype length
                    = at < 0 ? 0 : headers.mid(at + 15, headers.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                if (buffer->size() < headerEnd + 4 + length)
                    return;
                const bool analysis = buffer->startsWith("POST /api/ai/analyze");
                buffer->remove(0, headerEnd + 4 + length);
                const QByteArray body = analysis
                    ? QByteArray(R"({"summary":"A code editor","app_name":"Editor","topics":["code"],"urls":[],)"
                                 R"("embedding":[0.1,0.2,0.3,0.4]})")
                    : QByteArray(R"({"id":"1","status":"stored"})");
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            }
        });
    }
};

// A screenshot-sized PNG with some noise so it does not compress to nothing.
QByteArray screenshotPng(int index)
{
    QImage image(1280, 800, QImage::Format_RGB32);
    image.fill(Qt::white);
    QRandomGenerator random(quint32(index + 1));
    for (int y = 0; y < image.height(); y += 16) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xFF000000;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The longest gap between ticks of a 1 ms timer, less the period: how long
// the main thread was ever busy with one thing.
class LatencyProbe
{
public:
    LatencyProbe()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestBlockedMs() const { return std::max<double>(0, double(m_longest) / 1e6 - 1.0); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

struct Bodies
{
    PreparedBody analysis;
    PreparedBody upload;
};

QCoro::Task<> postOne(QNetworkAccessManager &network, QUrl base, QByteArray token, Bodies bodies)
{
    for (const PreparedBody *body : {&bodies.analysis, &bodies.upload}) {
        QNetworkRequest request(base.resolved(
            QUrl(body == &bodies.analysis ? QStringLiteral("/api/ai/analyze") : QStringLiteral("/api/screenshots"))));
        request.setRawHeader("Authorization", "Bearer " + token);
        request.setRawHeader("Content-Type", body->contentType);
        QNetworkReply *reply = network.post(request, body->body);
        co_await reply;
        reply->readAll();
        reply->deleteLater();
    }
}

// The floor: the same requests, four at a time, nothing else.
QCoro::Task<> bareClient(QUrl base, QByteArray token, QList<Bodies> all)
{
    QNetworkAccessManager network;
    qsizetype next = 0;
    std::vector<QCoro::Task<>> running;
    // Four lanes, each taking the next screenshot when it is done.
    auto lane = [&]() -> QCoro::Task<> {
        while (next < all.size()) {
            const Bodies bodies = all.at(next++);
            co_await postOne(network, base, token, bodies);
        }
    };
    for (int i = 0; i < kInFlight; ++i)
        running.push_back(lane());
    for (QCoro::Task<> &task : running)
        co_await task;
}

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Times every event the main thread dispatches, to name what blocked it:
// by the clock on the wall, and by the main thread's own processor time,
// which a machine busy with other work does not inflate (but which leaves
// out waits for the disk).
class TimedApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (QThread::currentThread() != thread())
            return QCoreApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const qint64 cpuStart = threadCpuNs();
        const QByteArray what
            = QByteArray(receiver->metaObject()->className()) + " event " + QByteArray::number(int(event->type()));
        const bool handled = QCoreApplication::notify(receiver, event);
        if (timer.nsecsElapsed() > m_longest) {
            m_longest = timer.nsecsElapsed();
            m_longestWhat = what;
        }
        if (const qint64 cpu = threadCpuNs() - cpuStart; cpu > m_longestCpu) {
            m_longestCpu = cpu;
            m_longestCpuWhat = what;
        }
        return handled;
    }
    void resetLongest()
    {
        m_longest = 0;
        m_longestWhat.clear();
        m_longestCpu = 0;
        m_longestCpuWhat.clear();
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    const QByteArray &longestWhat() const { return m_longestWhat; }
    double longestCpuMs() const { return double(m_longestCpu) / 1e6; }
    const QByteArray &longestCpuWhat() const { return m_longestCpuWhat; }

private:
    qint64 m_longest = 0;
    QByteArray m_longestWhat;
    qint64 m_longestCpu = 0;
    QByteArray m_longestCpuWhat;
};

} // namespace

int main(int argc, char **argv)
{
    TimedApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));

    QThread serviceThread;
    InstantService service;
    service.moveToThread(&serviceThread);
    serviceThread.start();
    quint16 port = 0;
    QMetaObject::invokeMethod(
        &service, [&] { return service.listen(QHostAddress::LocalHost, 0) ? service.serverPort() : quint16(0); },
        Qt::BlockingQueuedConnection, &port);
    if (!port) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    const QString token = QStringLiteral("hv_bench_token");

    const QString pictures = home.filePath(QStringLiteral("Pictures"));
    QDir().mkpath(pictures + QStringLiteral("/Screenshots"));
    qint64 totalBytes = 0;
    for (int i = 0; i < count; ++i) {
        QFile file(pictures + QStringLiteral("/Screenshots/shot-%1.png").arg(i, 4, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        totalBytes += file.write(screenshotPng(i));
    }
    std::printf("%d screenshots, %.1f MB on disk\n", count, double(totalBytes) / 1e6);

    ScreenshotFolderLibrary library(pictures);
    Config::Data config = Config::Data::defaults();
    config.apiEndpoint = base;
    config.deviceName = QStringLiteral("Bench");
    config.lastSyncDate = QDateTime::currentDateTimeUtc().addDays(-1);
    Config::save(config);
    InMemoryCredentialStore credentials;
    credentials.setToken(token);
    InMemoryLoginItem loginItem;
    FixedAccessProbe access;
    SyncEngine engine({&credentials, &library, &loginItem, &access, home.filePath(QStringLiteral("sync.db"))});

    // The same probe on an idle event loop: what the machine's scheduling
    // alone costs, for reading the figure below.
    LatencyProbe probe;
    probe.start();
    QTimer idle;
    idle.setSingleShot(true);
    idle.start(2000);
    QEventLoop idleLoop;
    QObject::connect(&idle, &QTimer::timeout, &idleLoop, &QEventLoop::quit);
    idleLoop.exec();
    probe.stop();
    const double idleBlockedMs = probe.longestBlockedMs();

    probe.start();
    app.resetLongest();
    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(engine.runSync());
    const double engineSeconds = double(clock.nsecsElapsed()) / 1e9;
    probe.stop();
    const long engineResidentKb = peakResidentKb();

    // The floor's bodies, built before its clock starts.
    QList<Bodies> bodies;
    const QList<ScannedScreenshot> shots = library.scanScreenshots(std::nullopt, std::nullopt);
    for (const ScannedScreenshot &shot : shots) {
        const QByteArray image = *library.getImageData(shot.assetId);
        bodies.append({AIProcessor::makeBody(image),
                       Uploader::makeBody(image, QStringLiteral("screenshot-") + shot.assetId.left(8) + ".png",
                                          QStringLiteral("Bench"), shot.creationDate,
                                          AnalysisResult{QStringLiteral("A code editor"),
                                                         QStringLiteral("Editor"),
                                                         {},
                                                         {},
                                                         QList<double>{0.1, 0.2, 0.3, 0.4}})});
    }

    clock.restart();
    QCoro::waitFor(bareClient(QUrl(base), token.toUtf8(), bodies));
    const double floorSeconds = double(clock.nsecsElapsed()) / 1e9;
    bodies.clear();

    if (engine.totalSynced() != count) {
        std::fprintf(stderr, "engine uploaded %lld of %d\n", static_cast<long long>(engine.totalSynced()), count);
        return 1;
    }
    std::printf("floor  (bare client): %7.1f screenshots/s (%.2f s)\n", count / floorSeconds, floorSeconds);
    std::printf("engine (runSync):     %7.1f screenshots/s (%.2f s)\n", count / engineSeconds, engineSeconds);
    std::printf("ratio engine/floor time: %.2f (goal <= 1.2)\n", engineSeconds / floorSeconds);
    std::printf("main thread longest blocked: %.1f ms (goal < 16; idle loop on this machine: %.1f ms)\n",
                probe.longestBlockedMs(), idleBlockedMs);
    std::printf("longest single event on the main thread: %.1f ms (%s)\n", app.longestMs(),
                app.longestWhat().constData());
    std::printf("longest single event in main-thread processor time: %.1f ms (%s)\n", app.longestCpuMs(),
                app.longestCpuWhat().constData());
    std::printf("peak resident memory while the engine ran: %.1f MB\n", double(engineResidentKb) / 1024.0);

    QMetaObject::invokeMethod(
        &service, [&] { service.close(); }, Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
    return 0;
}
