// Measures the archive service's own work, without HTTP:
//   1. analysis (decode + OCR + insights) of a 2880×1800 desktop screenshot,
//      ms per image on one core;
//   2. history upsert throughput, visits per second in batches of 200
//      (first sight of each URL, then a newer visit of the same URLs);
//   3. screenshot ingest (the analysis's results stored, not the analysis),
//      then dashboard search latency, median and p95, over 100,000 visits
//      and 10,000 screenshots, plus the overview and memory map;
//   4. four clients at once sending visits, then screenshots, through one
//      service instance and, on PostgreSQL, through two;
//   5. (its own run) search median and p95 of the busiest and the smallest
//      of 10 accounts sharing one archive, against one account holding it
//      all.
//
//   server_bench [visits] [screenshots] [database]
//   (defaults 100000 and 10000; 0 0: analysis only). database: "sqlite" or a
//   postgresql:// URI of an empty database, to time that backend on the same
//   data; with it the analysis, which no database changes, is left out.
//   HALVEST_BENCH_KEEP=1 keeps the SQLite archive for a look afterwards.
//
//   server_bench accounts [visits] [screenshots] [sqlite|postgres]
//   (defaults 1000000 and 10000, SQLite; "postgres" starts a server of its
//   own as the tests do).
#include "analysis/Analyzer.h"
#include "analysis/OcrThreads.h"
#include "auth/AccountStore.h"
#include "core/common/IsoDate.h"
#include "dashboard/DashboardApi.h"
#include "server/ServiceSchema.h"
#include "storage/Storage.h"

#include "BenchArchive.h"
#include "TestPostgres.h"
#include "test_analysis_images.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kAnalysisRuns = 3;
constexpr int kBatchSize = 200;
constexpr int kUpdateSample = 2000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile95(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(double(values.size()) * 0.95))];
}

void benchAnalysis()
{
    const QImage screen = TestImages::renderDesktop({2880, 1800});
    const QByteArray png = TestImages::encode(screen, QStringLiteral("png"));
    const Analyzer analyzer;

    QElapsedTimer timer;
    timer.start();
    const auto first = analyzer.analyze(png);
    const double firstMs = double(timer.nsecsElapsed()) / 1e6;
    if (!first) {
        std::printf("analysis: FAILED to analyse the screenshot\n");
        return;
    }
    std::vector<double> runs;
    for (int i = 0; i < kAnalysisRuns; ++i) {
        timer.restart();
        analyzer.analyze(png);
        runs.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("analysis of a 2880x1800 PNG (%lld KB), one core:\n", static_cast<long long>(png.size() / 1024));
    std::printf("  first call (loads the English model): %.0f ms\n", firstMs);
    std::printf("  per image after that (median of %d): %.0f ms\n", kAnalysisRuns, median(runs));
    std::printf("  %lld characters of text, %lld topics, %lld urls, app: %s\n",
                static_cast<long long>(first->ocrText.size()), static_cast<long long>(first->topics.size()),
                static_cast<long long>(first->urls.size()),
                qPrintable(first->appName.value_or(QStringLiteral("none"))));
}

void benchHistory(Storage &storage, int visitCount, const BenchArchive &archive)
{
    QRandomGenerator random(7);
    QList<VisitRecord> all;
    all.reserve(visitCount);
    for (int i = 0; i < visitCount; ++i)
        all.append(archive.visit(i, random));

    auto run = [&](const char *what, qsizetype count) {
        QElapsedTimer timer;
        timer.start();
        VisitUpsertCounts total;
        for (qsizetype start = 0; start < count; start += kBatchSize) {
            const auto counts = storage.upsertVisits(1, QStringLiteral("bench-laptop"),
                                                     all.mid(start, std::min<qsizetype>(kBatchSize, count - start)));
            if (counts) {
                total.inserted += counts->inserted;
                total.updated += counts->updated;
                total.skipped += counts->skipped;
            }
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf("  %s: %.0f visits/s (%d inserted, %d updated, %d skipped, %.1f s)\n", what,
                    double(count) / seconds, total.inserted, total.updated, total.skipped, seconds);
    };
    std::printf("history upsert on %s, batches of %d:\n", qPrintable(storage.databaseDescription()), kBatchSize);
    run("new visits", all.size());
    for (VisitRecord &v : all) {
        v.visitCount += 1;
        v.lastVisitAt = IsoDate::formatMilliseconds(IsoDate::parseInternet(v.lastVisitAt)->addDays(1));
    }
    // A sample: each update costs time proportional to the archive's size
    // while the search index is kept in step by scanning it.
    run("newer visits of the same URLs", std::min<qsizetype>(all.size(), kUpdateSample));
}

// Four computers syncing at once to one service instance or to two on one
// database. An instance writes through one archive connection, its lock
// taking one request at a time (Storage): that connection is what is
// modelled here, the HTTP layer and the analysis left out. Each client
// sends its own visits in batches, then its own screenshots.
void benchInstances(const StorageLocation &location, int instances, int visitCount, int screenshotCount,
                    int screenshotBase, const BenchArchive &archive)
{
    constexpr int kClients = 4;
    std::vector<std::unique_ptr<Storage>> connections;
    QString error;
    for (int i = 0; i < instances; ++i) {
        connections.push_back(Storage::open(location, serviceSchema(), &error));
        if (!connections.back()) {
            std::printf("  cannot open the archive: %s\n", qPrintable(error));
            return;
        }
    }
    // Prepared before the clock starts: the clients only send.
    std::vector<QList<QList<VisitRecord>>> batches(kClients);
    std::vector<QList<ScreenshotRecord>> shots(kClients);
    for (int c = 0; c < kClients; ++c) {
        QRandomGenerator random(quint32(100 + c + 10 * instances));
        QList<VisitRecord> batch;
        for (int i = 0; i < visitCount / kClients; ++i) {
            VisitRecord v;
            v.browser = QStringLiteral("firefox");
            v.profileDir = QStringLiteral("abcd.default-release");
            v.url = QStringLiteral("https://client%1-%2.example/%3").arg(c).arg(instances).arg(i);
            v.title = archive.sentence(random, 6);
            v.visitCount = 1;
            v.lastVisitAt = QStringLiteral("2025-02-01T00:00:00.000Z");
            batch.append(v);
            if (batch.size() == kBatchSize) {
                batches[size_t(c)].append(batch);
                batch.clear();
            }
        }
        if (!batch.isEmpty())
            batches[size_t(c)].append(batch);
        for (int i = c; i < screenshotCount; i += kClients)
            shots[size_t(c)].append(archive.screenshot(screenshotBase + i, random));
    }
    const auto run = [&](const char *what, int count, const std::function<bool(Storage &, int)> &send) {
        std::atomic<int> failed{0};
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] {
                if (!send(*connections[size_t(c % instances)], c))
                    ++failed;
            });
        for (std::thread &client : clients)
            client.join();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf("  4 clients, %d instance%s: %.0f %s/s (%d in %.1f s%s)\n", instances, instances > 1 ? "s" : "",
                    double(count) / seconds, what, count, seconds, failed ? ", FAILED" : "");
    };
    run("visits", visitCount, [&](Storage &storage, int c) {
        for (const QList<VisitRecord> &batch : batches[size_t(c)]) {
            if (!storage.upsertVisits(1, QStringLiteral("client-%1").arg(c), batch))
                return false;
        }
        return true;
    });
    run("screenshots", screenshotCount, [&](Storage &storage, int c) {
        for (const ScreenshotRecord &record : shots[size_t(c)]) {
            if (!storage.insertScreenshot(1, record))
                return false;
        }
        return true;
    });
}

void fillScreenshots(Storage &storage, int count, const BenchArchive &archive)
{
    QRandomGenerator random(11);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        storage.insertScreenshot(1, archive.screenshot(i, random));
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("  screenshot ingest, one client: %.0f screenshots/s (%d in %.1f s)\n", double(count) / seconds,
                count, seconds);
}

void benchSearch(Storage &storage, const BenchArchive &archive)
{
    const QStringList &words = archive.words();
    // The steady state, not the minute after a million rows arrived: on
    // PostgreSQL the tables are vacuumed and analysed as autovacuum soon
    // would, and on both one untimed round fills the caches.
    if (storage.isPostgres())
        storage.withConnection([](Database &db) { return db.exec("VACUUM (ANALYZE) visits, screenshots"); });
    const DashboardApi api(storage);
    const QStringList queries = {
        QStringLiteral("kubernetes"),
        QStringLiteral("release budget"),
        QStringLiteral("zeppelin garden"),
        QStringLiteral("site42.example"),
        QStringLiteral("kalo"),
        words.last(),
        words[words.size() / 2] + u' ' + words[words.size() / 3],
        QStringLiteral("compiler invoice weather"),
        QStringLiteral("\"unbalanced NEAR("),
        QStringLiteral("rec"),
    };
    for (const QString &q : queries)
        api.search(1, q, 20);
    std::vector<double> times;
    std::vector<std::vector<double>> perQuery(size_t(queries.size()));
    std::vector<qsizetype> found(size_t(queries.size()));
    for (int round = 0; round < 3; ++round) {
        for (qsizetype i = 0; i < queries.size(); ++i) {
            QElapsedTimer timer;
            timer.start();
            const QJsonObject answer = api.search(1, queries[i], 20);
            const double ms = double(timer.nsecsElapsed()) / 1e6;
            times.push_back(ms);
            perQuery[size_t(i)].push_back(ms);
            found[size_t(i)] = answer.contains(QStringLiteral("error"))
                ? -1
                : answer.value(QStringLiteral("results")).toArray().size();
        }
    }
    for (qsizetype i = 0; i < queries.size(); ++i)
        std::printf("  %-28s %3lld results%s  %7.1f ms\n", qPrintable(queries[i]),
                    static_cast<long long>(std::max<qsizetype>(found[size_t(i)], 0)),
                    found[size_t(i)] < 0 ? " (error)" : "", median(perQuery[size_t(i)]));
    std::printf("  search: median %.1f ms, p95 %.1f ms over %zu queries\n", median(times), percentile95(times),
                times.size());

    QElapsedTimer timer;
    timer.start();
    api.overview(1);
    std::printf("  overview: %.1f ms\n", double(timer.nsecsElapsed()) / 1e6);
    // The calendar's year and the busiest day of the archive, as the
    // dashboard asks for them.
    timer.restart();
    const QDateTime yearEnd = QDateTime::currentDateTimeUtc();
    const QJsonObject calendar = api.calendar(1, yearEnd.addDays(-365), yearEnd, 0);
    std::printf("  calendar of a year (%lld hours with memories): %.1f ms\n",
                static_cast<long long>(calendar.value(QStringLiteral("hours")).toArray().size()),
                double(timer.nsecsElapsed()) / 1e6);
    qint64 busiest = 0;
    qint64 busiestCount = -1;
    for (const QJsonValue &hour : calendar.value(QStringLiteral("hours")).toArray()) {
        const QJsonArray row = hour.toArray();
        if (row.at(1).toInteger() + row.at(2).toInteger() > busiestCount) {
            busiestCount = row.at(1).toInteger() + row.at(2).toInteger();
            busiest = row.at(0).toInteger();
        }
    }
    const QDateTime dayStart = QDateTime::fromSecsSinceEpoch(busiest - busiest % 86400, Qt::UTC);
    timer.restart();
    const QJsonObject day = api.day(1, dayStart, dayStart.addDays(1), 0);
    std::printf("  day view of the busiest day (%lld screenshots, %lld visits): %.1f ms\n",
                static_cast<long long>(day.value(QStringLiteral("counts")).toObject().value(QStringLiteral("screenshots")).toInteger()),
                static_cast<long long>(day.value(QStringLiteral("counts")).toObject().value(QStringLiteral("visits")).toInteger()),
                double(timer.nsecsElapsed()) / 1e6);
}

// The search of one account in an archive several accounts share, against
// the same total in one account: 10 accounts, one holding 90% of the visits
// and screenshots, the others the rest in equal parts.
struct SearchTimes
{
    double median = 0;
    double p95 = 0;
};

SearchTimes timeSearches(const DashboardApi &api, qint64 account, const BenchArchive &archive)
{
    const QStringList &words = archive.words();
    const QStringList queries = {
        QStringLiteral("kubernetes"),
        QStringLiteral("release budget"),
        QStringLiteral("zeppelin garden"),
        QStringLiteral("site42.example"),
        QStringLiteral("kalo"),
        words.last(),
        words[words.size() / 2] + u' ' + words[words.size() / 3],
        QStringLiteral("compiler invoice weather"),
        QStringLiteral("\"unbalanced NEAR("),
        QStringLiteral("rec"),
    };
    for (const QString &q : queries)
        api.search(account, q, 20);
    std::vector<double> times;
    for (int round = 0; round < 3; ++round) {
        for (const QString &q : queries) {
            QElapsedTimer timer;
            timer.start();
            api.search(account, q, 20);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    return {median(times), percentile95(times)};
}

bool benchAccounts(const QString &database, int visits, int screenshots, const BenchArchive &archive)
{
    constexpr int kAccounts = 10;
    const auto open = [&](const QString &dataDir, const QString &uri) -> std::unique_ptr<Storage> {
        QString error;
        auto storage = Storage::open(StorageLocation{dataDir, uri, {}}, serviceSchema(), &error);
        if (!storage)
            std::printf("cannot open an archive: %s\n", qPrintable(error));
        return storage;
    };
    const auto settle = [](Storage &storage) {
        // The steady state: vacuumed and analysed as autovacuum soon would.
        if (storage.isPostgres())
            storage.withConnection([](Database &db) { return db.exec("VACUUM (ANALYZE) visits, screenshots"); });
        else
            storage.withConnection([](Database &db) { return db.exec("ANALYZE"); });
    };
    QTemporaryDir dir;
    TestPostgres *postgres = database == QLatin1String("postgres") ? TestPostgres::shared() : nullptr;
    if (database == QLatin1String("postgres") && !postgres) {
        std::printf("no PostgreSQL: %s\n", qPrintable(TestPostgres::unavailableReason()));
        return false;
    }
    const auto uri = [&] { return postgres ? postgres->createDatabase() : QString(); };
    const auto shared = open(dir.filePath(QStringLiteral("shared")), uri());
    const auto single = open(dir.filePath(QStringLiteral("single")), uri());
    if (!shared || !single)
        return false;
    std::printf("%d accounts sharing %d visits and %d screenshots (%s), one holding 90%%:\n", kAccounts, visits,
                screenshots, postgres ? "PostgreSQL" : "SQLite");

    QElapsedTimer timer;
    timer.start();
    QString error;
    AccountStore accounts(*shared);
    QList<qint64> ids = {accounts.owner()->id};
    for (int a = 1; a < kAccounts; ++a)
        ids.append(accounts.ensure(QStringLiteral("bench%1").arg(a), &error)->id);
    // The busiest first, then the others' equal parts of the rest.
    const int busyVisits = visits / 10 * 9;
    const int busyShots = screenshots / 10 * 9;
    int visitFrom = 0;
    int shotFrom = 0;
    for (int a = 0; a < kAccounts; ++a) {
        const int v = a == 0 ? busyVisits : (visits - busyVisits) / (kAccounts - 1);
        const int s = a == 0 ? busyShots : (screenshots - busyShots) / (kAccounts - 1);
        if (!archive.fill(*shared, ids[a], visitFrom, v, shotFrom, s, &error)) {
            std::printf("cannot fill the archive: %s\n", qPrintable(error));
            return false;
        }
        visitFrom += v;
        shotFrom += s;
    }
    const int smallVisits = (visits - busyVisits) / (kAccounts - 1);
    std::printf("  filled in %.0f s (busiest %d visits, smallest %d)\n", double(timer.nsecsElapsed()) / 1e9,
                busyVisits, smallVisits);
    timer.restart();
    if (!archive.fill(*single, AccountStore(*single).owner()->id, 0, visitFrom, 0, shotFrom, &error)) {
        std::printf("cannot fill the archive: %s\n", qPrintable(error));
        return false;
    }
    std::printf("  one-account archive of %d visits filled in %.0f s\n", visitFrom,
                double(timer.nsecsElapsed()) / 1e9);
    settle(*shared);
    settle(*single);

    const DashboardApi sharedApi(*shared);
    const DashboardApi singleApi(*single);
    const SearchTimes one = timeSearches(singleApi, AccountStore(*single).owner()->id, archive);
    const SearchTimes busiest = timeSearches(sharedApi, ids[0], archive);
    const SearchTimes smallest = timeSearches(sharedApi, ids[kAccounts - 1], archive);
    std::printf("  %-34s %9s %9s %12s\n", "search over 30 queries", "median", "p95", "vs one acct");
    const auto row = [&](const char *what, const SearchTimes &t) {
        std::printf("  %-34s %6.1f ms %6.1f ms %+11.0f%%\n", what, t.median, t.p95,
                    one.median > 0 ? (t.median / one.median - 1) * 100 : 0.0);
    };
    row("one account holding everything", one);
    row("busiest of 10 (90%)", busiest);
    row("smallest of 10", smallest);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    restartWithSingleThreadedOcr(argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // No display needed to draw the screenshot.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() > 1 && arguments[1] == QLatin1String("accounts")) {
        const BenchArchive archive;
        const int visits = arguments.size() > 2 ? arguments[2].toInt() : 1000000;
        const int screenshots = arguments.size() > 3 ? arguments[3].toInt() : 10000;
        const QString database = arguments.size() > 4 ? arguments[4] : QStringLiteral("sqlite");
        const bool ok = benchAccounts(database, visits, screenshots, archive);
        TestPostgres::shutdown();
        return ok ? 0 : 1;
    }
    const int visits = arguments.size() > 1 ? arguments[1].toInt() : 100000;
    const int screenshots = arguments.size() > 2 ? arguments[2].toInt() : 10000;
    const QString database = arguments.size() > 3 && arguments[3] != QLatin1String("sqlite") ? arguments[3] : QString();

    if (arguments.size() <= 3)
        benchAnalysis();

    QTemporaryDir dir;
    // HALVEST_BENCH_KEEP=1 leaves the SQLite archive behind, to query it by hand.
    if (qEnvironmentVariableIntValue("HALVEST_BENCH_KEEP") == 1) {
        dir.setAutoRemove(false);
        std::printf("archive kept in %s\n", qPrintable(dir.path()));
    }
    QString error;
    const auto storage
        = Storage::open(StorageLocation{dir.filePath(QStringLiteral("data")), database, {}}, serviceSchema(), &error);
    if (!storage) {
        std::printf("cannot open a temporary archive: %s\n", qPrintable(error));
        return 1;
    }
    const BenchArchive archive;
    if (visits <= 0 && screenshots <= 0)
        return 0;
    benchHistory(*storage, visits, archive);
    std::printf("dashboard on %d visits and %d screenshots (%s):\n", visits, screenshots,
                qPrintable(storage->databaseDescription()));
    fillScreenshots(*storage, screenshots, archive);
    benchSearch(*storage, archive);
    // Several instances share one archive only on PostgreSQL.
    const StorageLocation location{dir.filePath(QStringLiteral("data")), database, {}};
    const int extraVisits = std::max(visits / 5, 4 * kBatchSize);
    const int extraShots = std::max(screenshots / 5, 40);
    std::printf("several clients at once (%s):\n", qPrintable(storage->databaseDescription()));
    for (int instances = 1; instances <= (storage->isPostgres() ? 2 : 1); ++instances)
        benchInstances(location, instances, extraVisits, extraShots, screenshots + instances * extraShots, archive);
    return 0;
}
