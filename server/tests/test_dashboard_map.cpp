// The memory map as the dashboard gets it: made on a thread of its own,
// kept, sent compressed, and never in the way of another request.
#include "dashboard/DashboardApi.h"
#include "dashboard/MapCache.h"
#include "http/HttpCompression.h"
#include "server/ServerContext.h"
#include "test_server_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSemaphore>
#include <QtTest>

#include <zlib.h>

namespace {

// The body as it was before compression (gzip or zlib format alike).
QByteArray inflated(const QByteArray &compressed)
{
    // Adding 32 to the window bits makes zlib detect a gzip or zlib header by itself.
    z_stream stream{};
    // A failed setup gives an empty array, which no comparison against real data accepts.
    if (inflateInit2(&stream, 32 + MAX_WBITS) != Z_OK)
        return {};
    QByteArray out;
    // The output is collected in 16 KiB chunks until inflate stops returning Z_OK.
    char buffer[16384];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        // Appends only the bytes this round produced: the buffer size minus the space left.
        out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    // Anything short of a complete stream, such as a truncated body or an error, gives an empty
    // array.
    return result == Z_STREAM_END ? out : QByteArray();
}

// Builds visit number n with a distinct link and title, at minute n % 60 zero-padded, so n = 7
// gives 10:07. The 40 visits used below fall in 40 different minutes.
VisitRecord visit(int n)
{
    return VisitRecord{QStringLiteral("firefox"),
                       QStringLiteral("default"),
                       QStringLiteral("https://docs.example.org/guide/page-%1").arg(n),
                       QStringLiteral("Heron migration guide, part %1").arg(n),
                       1,
                       QStringLiteral("2026-12-01T10:%1:00Z").arg(n % 60, 2, 10, QLatin1Char('0'))};
}

} // namespace

class TestDashboardMap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void acceptEncodingPicksTheCoding();
    void otherRequestsAreAnsweredWhileTheMapIsMade();
    void mapIsKeptUntilTheArchiveChanges();
};

void TestDashboardMap::acceptEncodingPicksTheCoding()
{
    using C = HttpCompression::Coding;
    // Each case pairs an Accept-Encoding header with the coding expected from preferred.
    const QList<QPair<QByteArray, C>> cases{
        {"", C::Identity},
        {"gzip, deflate, br", C::Gzip},
        {"deflate", C::Deflate},
        {"br;q=1.0, gzip;q=0.5, deflate;q=0.8", C::Deflate},
        {"gzip;q=0, deflate", C::Deflate},
        {"GZIP", C::Gzip},
        {"identity", C::Identity},
        {"*", C::Gzip},
        {"*;q=0, gzip;q=0", C::Identity},
        {"gzip;q=0", C::Identity},
    };
    for (const auto &[header, expected] : cases)
        QVERIFY2(HttpCompression::preferred(header) == expected, header.constData());

    // Highly repetitive text, so both codings should shrink it a lot.
    const QByteArray text = QByteArray("{\"points\":[]} ").repeated(500);
    QCOMPARE(inflated(HttpCompression::gzip(text)), text);
    QCOMPARE(inflated(HttpCompression::deflate(text)), text);
    // Gzip must shrink the repetitive text to less than a tenth of its size.
    QVERIFY(HttpCompression::gzip(text).size() < text.size() / 10);
}

void TestDashboardMap::otherRequestsAreAnsweredWhileTheMapIsMade()
{
    TestServer server;
    QVERIFY(server.isRunning());
    ServerContext &context = server.context();
    QList<VisitRecord> visits;
    // 40 visits, the count the map reports below.
    for (int n = 0; n < 40; ++n)
        visits.append(visit(n));
    const qint64 account = context.accounts.owner()->id;
    QVERIFY(context.storage->upsertVisits(account, QStringLiteral("laptop"), visits));
    const auto owner = server.signIn();
    const TestServer::Headers session{{"Cookie", owner.cookie}};

    // The map's thread is held until the other requests have their answers.
    QSemaphore entered, release;
    // The compute thread signals entered and then waits on release, so the map stays unfinished
    // while other requests are sent.
    context.memoryMaps.setBeforeCompute([&] {
        entered.release();
        release.acquire();
    });
    const auto preparing = server.send("GET", QStringLiteral("/dashboard/api/map"), {}, session);
    // While the map is being made the answer is 202 with "preparing", a message and a retry-after
    // header.
    QCOMPARE(preparing.status, 202);
    QCOMPARE(preparing.json().value(QStringLiteral("preparing")).toBool(), true);
    QVERIFY(!preparing.json().value(QStringLiteral("message")).toString().isEmpty());
    QVERIFY(!preparing.header("retry-after").isEmpty());
    // Waits up to 30 seconds for the compute thread to reach the hook.
    QVERIFY(entered.tryAcquire(1, 30'000));

    QVERIFY(context.memoryMaps.isComputing());
    // These answers arrive while the map's thread is still blocked.
    QCOMPARE(server.send("GET", QStringLiteral("/auth/desktop")).status, 200);
    QCOMPARE(server.send("GET", QStringLiteral("/dashboard/api/search?q=heron"), {}, session).status, 200);
    // A repeated map request is answered 202 again rather than waiting.
    QCOMPARE(server.send("GET", QStringLiteral("/dashboard/api/map"), {}, session).status, 202);
    QVERIFY(context.memoryMaps.isComputing());

    // The hook is cleared before the thread is released, so later computations do not block.
    context.memoryMaps.setBeforeCompute({});
    release.release();
    QTRY_VERIFY_WITH_TIMEOUT(!context.memoryMaps.isComputing(), 30'000);

    // The map computed directly, to compare with what the server sends.
    const QByteArray expected
        = QJsonDocument(DashboardApi(*context.storage).memoryMap(account)).toJson(QJsonDocument::Compact);
    // Offered both codings, the server picks gzip, as the cases above expect.
    const auto gzipped = server.send("GET", QStringLiteral("/dashboard/api/map"), {},
                                     {{"Cookie", owner.cookie}, {"Accept-Encoding", "gzip, deflate"}});
    QCOMPARE(gzipped.status, 200);
    QCOMPARE(gzipped.header("content-encoding"), QByteArray("gzip"));
    // Vary: Accept-Encoding is set because the body depends on that request header.
    QCOMPARE(gzipped.header("vary"), QByteArray("Accept-Encoding"));
    // Gzip must bring the map below a third of its plain size.
    QVERIFY(gzipped.body.size() < expected.size() / 3);
    QCOMPARE(inflated(gzipped.body), expected);
    QCOMPARE(QJsonDocument::fromJson(expected).object().value(QStringLiteral("count")).toInt(), 40);

    // Asking for identity gives the same map without compression.
    const auto plain = server.send("GET", QStringLiteral("/dashboard/api/map"), {},
                                   {{"Cookie", owner.cookie}, {"Accept-Encoding", "identity"}});
    QCOMPARE(plain.status, 200);
    QVERIFY(plain.header("content-encoding").isEmpty());
    QCOMPARE(plain.body, expected);
}

void TestDashboardMap::mapIsKeptUntilTheArchiveChanges()
{
    // A map that counts its computations, over a signature the test sets.
    QAtomicInt computed = 0;
    QString archive = QStringLiteral("one");
    QMutex archiveMutex;
    bool reachable = true;
    // The first function counts each computation and returns an error object while the archive is
    // unreachable. The second gives the archive's signature, or nothing when unreachable.
    MapCache cache(
        [&](const QString &key) {
            // Counted before the lock, so failed computations are counted too.
            const int n = ++computed;
            QMutexLocker lock(&archiveMutex);
            if (!reachable)
                return QJsonObject{{QStringLiteral("error"), QStringLiteral("cannot open the archive")},
                                   {QStringLiteral("unreachable"), true}};
            return QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("made"), n}};
        },
        [&](const QString &) -> std::optional<QString> {
            QMutexLocker lock(&archiveMutex);
            return reachable ? std::optional<QString>(archive) : std::nullopt;
        });
    // Reads the computation number stored in a served map.
    const auto made = [](const MapCache::Answer &answer) {
        return QJsonDocument::fromJson(answer.json).object().value(QStringLiteral("made")).toInt();
    };

    // The first request starts the computation in the background and answers Preparing at once.
    QVERIFY(cache.current(QStringLiteral("alice")).state == MapCache::Answer::State::Preparing);
    QTRY_VERIFY(cache.current(QStringLiteral("alice")).state == MapCache::Answer::State::Ready);
    const auto first = cache.current(QStringLiteral("alice"));
    QCOMPARE(QJsonDocument::fromJson(first.json).object().value(QStringLiteral("key")).toString(),
             QStringLiteral("alice"));
    // Each ready answer carries the JSON together with gzip and deflate forms of it.
    QCOMPARE(inflated(first.gzip), first.json);
    QCOMPARE(inflated(first.deflate), first.json);

    // Asked again and again within the check interval: made once.
    for (int i = 0; i < 20; ++i)
        QCOMPARE(made(cache.current(QStringLiteral("alice"))), 1);
    // Within the check interval, repeated requests reuse the stored map without a new computation.
    QCOMPARE(computed.loadRelaxed(), 1);

    // Checked at every request from now on: the same archive is not made
    // again, a changed one is.
    cache.setRecheckInterval(0);
    // With a zero interval every request checks the signature; an unchanged signature keeps the
    // stored map.
    QCOMPARE(made(cache.current(QStringLiteral("alice"))), 1);
    QTRY_VERIFY(!cache.isComputing());
    QCOMPARE(made(cache.current(QStringLiteral("alice"))), 1);
    QTRY_VERIFY(!cache.isComputing());
    QCOMPARE(computed.loadRelaxed(), 1);
    {
        QMutexLocker lock(&archiveMutex);
        archive = QStringLiteral("two");
    }
    // Once the signature changes, a later request returns the second computation.
    QTRY_COMPARE(made(cache.current(QStringLiteral("alice"))), 2);
    cache.setRecheckInterval(MapCache::kRecheckMs);

    // Each key has its own map.
    QTRY_VERIFY(cache.current(QStringLiteral("bob")).state == MapCache::Answer::State::Ready);
    // A new key starts its own computation, the third.
    QCOMPARE(computed.loadRelaxed(), 3);

    // Titles read anew: made again at the next request, the old map served
    // until the new one is there.
    cache.invalidate();
    // After invalidate, the next request still gets the old map while a new one is made.
    QCOMPARE(made(cache.current(QStringLiteral("alice"))), 2);
    // The fourth computation, since the third went to the other key.
    QTRY_COMPARE(made(cache.current(QStringLiteral("alice"))), 4);

    // An archive out of reach before any map: the failure is the answer.
    {
        QMutexLocker lock(&archiveMutex);
        reachable = false;
    }
    // A key with no map yet while the archive is unreachable.
    cache.current(QStringLiteral("carol"));
    QTRY_VERIFY(!cache.isComputing());
    const auto failed = cache.current(QStringLiteral("carol"));
    QVERIFY(failed.state == MapCache::Answer::State::Failed);
    // The failure object is the error the compute function returned.
    QCOMPARE(failed.failure.value(QStringLiteral("unreachable")).toBool(), true);
    QTRY_VERIFY(!cache.isComputing());
    // ... while a map made before stays.
    cache.invalidate();
    // A stored map is still served, as Ready, while the archive is unreachable.
    QVERIFY(cache.current(QStringLiteral("alice")).state == MapCache::Answer::State::Ready);
    QTRY_VERIFY(!cache.isComputing());
    // The map still served is the fourth; the error object did not replace it.
    QCOMPARE(made(cache.current(QStringLiteral("alice"))), 4);
    {
        QMutexLocker lock(&archiveMutex);
        reachable = true;
    }
    // Once the archive is reachable again, the key that failed gets a ready map.
    QTRY_VERIFY(cache.current(QStringLiteral("carol")).state == MapCache::Answer::State::Ready);
}

QTEST_GUILESS_MAIN(TestDashboardMap)
#include "test_dashboard_map.moc"
