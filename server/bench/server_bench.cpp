// Measures the archive service's own work, without HTTP:
//   1. analysis (decode + OCR + insights) of a 2880×1800 desktop screenshot,
//      ms per image on one core;
//   2. history upsert throughput, visits per second in batches of 200
//      (first sight of each URL, then a newer visit of the same URLs);
//   3. screenshot ingest (the analysis's results stored, not the analysis),
//      then dashboard search latency, median and p95, over 100,000 visits
//      and 10,000 screenshots, plus the overview and memory map;
//   4. four clients at once sending visits, then screenshots, through one
//      service instance and, on PostgreSQL, through two.
//
//   server_bench [visits] [screenshots] [database]
//   (defaults 100000 and 10000; 0 0: analysis only). database: "sqlite" or a
//   postgresql:// URI of an empty database, to time that backend on the same
//   data; with it the analysis, which no database changes, is left out.
//   HALVEST_BENCH_KEEP=1 keeps the SQLite archive for a look afterwards.
#include "analysis/Analyzer.h"
#include "analysis/OcrThreads.h"
#include "core/common/IsoDate.h"
#include "dashboard/DashboardApi.h"
#include "server/ServiceSchema.h"
#include "storage/Storage.h"

#include "BenchArchive.h"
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
