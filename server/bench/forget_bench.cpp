// Forgetting a site in a large archive, without HTTP: how long the delete
// takes (finding the visits, deleting them and scrubbing the files), and the
// search latency right after it against before.
//
//   forget_bench [visits] [database]
//   (default 1000000 visits, a tenth of them on one site and its
//   subdomains). database: "sqlite" or a postgresql:// URI of an empty
//   database.
#include "BenchArchive.h"
#include "dashboard/DashboardApi.h"
#include "server/ServiceSchema.h"
#include "storage/Forgetting.h"
#include "storage/Storage.h"
#include "storage/tables/NeverKeepRules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Visits go to upsertVisits in batches of this size, with the last one shorter: 1,000,001 visits
// make 2,001 batches, the last holding one visit.
constexpr int kBatchSize = 500;
// Every visit is stored under this one account, and the same account is searched and forgotten, so
// before and after compare like with like.
constexpr qint64 kAccount = 1;

// Takes its own copy to sort. With an even count it returns the upper of the two middle values: 18
// samples give index 9, the tenth smallest. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

void fill(Storage &storage, int count)
{
    const BenchArchive archive;
    // A fixed seed, so each run with the same visit count builds the same archive.
    QRandomGenerator random(3);
    QElapsedTimer timer;
    timer.start();
    for (int from = 0; from < count; from += kBatchSize) {
        QList<VisitRecord> batch;
        for (int i = from; i < std::min(count, from + kBatchSize); ++i) {
            VisitRecord v = archive.visit(i, random);
            // Every tenth visit is on the site to forget, spread over its
            // subdomains.
            if (i % 10 == 0)
                v.url = QStringLiteral("https://s%1.bank.example/%2").arg(i % 7).arg(i);
            batch.append(v);
        }
        // Every batch is stored under source "bench" for kAccount.
        storage.upsertVisits(kAccount, QStringLiteral("bench"), batch);
    }
    std::printf("  filled %d visits in %.1f s\n", count, seconds(timer));
}

// Median of three rounds over the queries, after one untimed round.
double searchMedian(Storage &storage)
{
    // Vacuuming and analysing on PostgreSQL refreshes the planner's statistics after the bulk
    // insert or the delete, so both measurements start from the same kind of state.
    if (storage.isPostgres())
        storage.withConnection([](Database &db) { return db.exec("VACUUM (ANALYZE) visits, screenshots"); });
    const DashboardApi api(storage);
    const QStringList queries = {QStringLiteral("kubernetes"), QStringLiteral("release budget"),
                                 QStringLiteral("site42.example"), QStringLiteral("garden weather"),
                                 QStringLiteral("bank"), QStringLiteral("statement invoice")};
    // One untimed pass first, so caches are warm before timing.
    for (const QString &q : queries)
        api.search(kAccount, q, 20);
    std::vector<double> times;
    for (int round = 0; round < 3; ++round) {
        for (const QString &q : queries) {
            QElapsedTimer timer;
            timer.start();
            api.search(kAccount, q, 20);
            // 3 rounds of 6 queries give 18 samples, and the median is the tenth smallest.
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    return median(times);
}

} // namespace

int main(int argc, char **argv)
{
    // Line-buffered stdout, so each progress line shows as soon as it is printed even when piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // A non-numeric argument turns into 0 through toInt, and then nothing is filled.
    const int visits = arguments.size() > 1 ? arguments[1].toInt() : 1000000;
    // An empty string selects SQLite. Any value other than "sqlite" is passed on as the database
    // URI.
    const QString database = arguments.size() > 2 && arguments[2] != QLatin1String("sqlite") ? arguments[2] : QString();

    QTemporaryDir dir;
    QString error;
    const auto storage
        = Storage::open(StorageLocation{dir.filePath(QStringLiteral("data")), database, {}}, serviceSchema(), &error);
    if (!storage) {
        std::printf("cannot open a temporary archive: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("forgetting a site on %s:\n", qPrintable(storage->databaseDescription()));
    fill(*storage, visits);
    // The baseline is taken on the full archive, before anything is forgotten.
    const double before = searchMedian(*storage);

    Forgetting forgetting(*storage);
    // The rule names the site bank.example, while the filled visits sit on its subdomains s0 to
    // s6.
    const NeverKeepRule rule{QLatin1String(NeverKeepRules::kSite), QStringLiteral("bank.example"), {}};
    QElapsedTimer timer;
    timer.start();
    // Only the lookup is timed here. The delete is timed on its own below, and the total is the
    // sum of the two.
    const auto selection = forgetting.matching(kAccount, rule);
    const double finding = seconds(timer);
    if (!selection) {
        std::printf("  finding the site's visits FAILED\n");
        return 1;
    }
    timer.restart();
    if (!forgetting.forget(kAccount, *selection)) {
        std::printf("  deleting FAILED: %s\n", qPrintable(forgetting.lastError()));
        return 1;
    }
    const double deleting = seconds(timer);
    // Measured straight after the delete, with no wait for background upkeep.
    const double after = searchMedian(*storage);
    std::printf("  %lld visits of the site found in %.2f s, deleted and scrubbed in %.2f s (total %.2f s)\n",
                static_cast<long long>(selection->visits.size()), finding, deleting, finding + deleting);
    std::printf("  search median before: %.1f ms, right after: %.1f ms\n", before, after);
    return 0;
}
