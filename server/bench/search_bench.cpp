// Search latency with forgiveness (word forms, corrections of misspelled
// words) and filters, on one archive of many visits and screenshots, on
// SQLite and on PostgreSQL (a server of its own, as the tests start one).
//
//   search_bench [visits] [screenshots] [sqlite|postgres|both]
//   (defaults 1000000, 10000, both)
//
// Prints each query's median and, per backend, the median and p95 of all.
#include "TestPostgres.h"
#include "core/common/IsoDate.h"
#include "server/ServiceSchema.h"
#include "storage/Storage.h"
#include "storage/search/ArchiveSearch.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kBatchSize = 500;
// The number of timed rounds per query. The loop runs kRounds + 1 times because the first round is
// discarded.
constexpr int kRounds = 5;

// Made-up words with a long tail, a few real ones among them.
QStringList vocabulary()
{
    // Twenty syllables. Each pair with one of five endings gives 20 × 20 × 5 = 2000 made-up words.
    const char *const syllables[] = {"ka", "lo", "mi",  "ren", "tor", "vel", "sa",  "qui", "dan", "pe",
                                     "ro", "zu", "fen", "gal", "hi",  "jo",  "nor", "bex", "ci",  "tam"};
    // The real words come first, so the skewed draw in sentence picks them most often.
    QStringList words = {QStringLiteral("kubernetes"), QStringLiteral("release"),  QStringLiteral("running"),
                         QStringLiteral("valgrind"),   QStringLiteral("memcheck"), QStringLiteral("fontconfig"),
                         QStringLiteral("processor"),  QStringLiteral("process"),  QStringLiteral("supported")};
    for (const char *a : syllables)
        for (const char *b : syllables)
            for (const char *c : {"", "n", "s", "ra", "ing"})
                words.append(QLatin1String(a) + QLatin1String(b) + QLatin1String(c));
    // Returns 9 real words plus 2000 generated ones, 2009 in all. The last one, built from the
    // last syllable twice plus "ing", is among the least likely to be drawn.
    return words;
}

QString sentence(QRandomGenerator &random, const QStringList &words, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i) {
        const double u = random.generateDouble();
        // Squaring u skews picks toward the front: since u² < 0.25 when u < 0.5, half of all draws
        // land in the first quarter. With u = 0.5 the index is 0.25 × 2009 → 502. Because u < 1,
        // the index stays below the size.
        out.append(words[qsizetype(u * u * double(words.size()))]);
    }
    return out.join(u' ');
}

QString minute(int i)
{
    // Visit i is dated i minutes after 2024-01-01 00:00 UTC, so one million visits span about 694
    // days.
    return IsoDate::formatMilliseconds(
        QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(qint64(i) * 60));
}

bool fill(Storage &storage, int visits, int screenshots, const QStringList &words)
{
    // A fixed seed shared by visits and screenshots, so the screenshot texts depend on how many
    // visits were drawn before them.
    QRandomGenerator random(7);
    QElapsedTimer timer;
    timer.start();
    for (int start = 0; start < visits; start += kBatchSize) {
        QList<VisitRecord> batch;
        for (int i = start; i < std::min(visits, start + kBatchSize); ++i) {
            VisitRecord v;
            v.browser = i % 3 == 0 ? QStringLiteral("chrome") : QStringLiteral("firefox");
            v.profileDir = QStringLiteral("abcd.default-release");
            // The host cycles through 700 sites, so site42.example gets every visit with i % 700
            // == 42. The path word walks the vocabulary in order.
            v.url = QStringLiteral("https://site%1.example/%2/%3").arg(i % 700).arg(words[i % words.size()]).arg(i);
            v.title = sentence(random, words, 4 + int(random.bounded(6)));
            v.visitCount = 1 + int(random.bounded(20));
            v.lastVisitAt = minute(i);
            batch.append(v);
        }
        if (!storage.upsertVisits(1, QStringLiteral("laptop"), batch)) {
            std::printf("  storing visits failed: %s\n", qPrintable(storage.lastError()));
            return false;
        }
    }
    std::printf("  %d visits stored in %.0f s\n", visits, double(timer.nsecsElapsed()) / 1e9);
    timer.restart();
    for (int i = 0; i < screenshots; ++i) {
        ScreenshotRecord r;
        // The hash of the decimal index, hex-encoded, gives each screenshot a distinct key that is
        // the same on every run.
        r.sha256 = QString::fromLatin1(
            QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
        r.mimeType = QStringLiteral("image/png");
        r.byteSize = 100000;
        r.sourceDevice = QStringLiteral("laptop");
        // Screenshots are ten minutes apart from 2024-01-01. The after:2024-01-20 query keeps
        // those from index 19 × 144 = 2736 on.
        r.takenAt = IsoDate::formatWholeSeconds(
            QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::utc()).addSecs(qint64(i) * 600));
        r.title = sentence(random, words, 3);
        r.summary = sentence(random, words, 12);
        r.ocrText = sentence(random, words, 250);
        // Fifty docs hosts, so site:docs7.example matches i % 50 == 7, which is 200 of 10,000
        // screenshots.
        r.urls = {QStringLiteral("https://docs%1.example/page/%2").arg(i % 50).arg(i % 2500)};
        if (!storage.insertScreenshot(1, r)) {
            std::printf("  storing screenshots failed: %s\n", qPrintable(storage.lastError()));
            return false;
        }
    }
    std::printf("  %d screenshots stored in %.0f s\n", screenshots, double(timer.nsecsElapsed()) / 1e9);
    return true;
}

double at(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    // Nearest rank by floor(n × share), clamped to the last index. For 5 samples, 0.5 gives index
    // 2. For 70 samples, 0.95 gives index 66.
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}

void measure(Storage &storage, const QStringList &words)
{
    // search_words is analysed too, since the corrected queries look words up there.
    if (storage.isPostgres())
        storage.withConnection([](Database &db) { return db.exec("VACUUM (ANALYZE) visits, screenshots, search_words"); });
    struct Query
    {
        QString text;
        QHash<QString, QString> filters;
    };
    const QString rare = words.last();
    const QList<Query> queries = {
        {QStringLiteral("kubernetes"), {}},
        {QStringLiteral("kubernets"), {}}, // corrected
        {QStringLiteral("valgrnd memchek"), {}}, // two corrected
        {QStringLiteral("run valgrind"), {}}, // forms of "run"
        {QStringLiteral("process"), {}},
        {QStringLiteral("newer supported"), {}},
        {rare, {}},
        {rare.left(rare.size() - 1) + QStringLiteral("x"), {}}, // corrected rare word
        {words[words.size() / 2] + u' ' + words[words.size() / 3], {}},
        {QStringLiteral("kalo site:site42.example"), {}},
        {QStringLiteral("release type:screenshot after:2024-01-20"), {}},
        {QStringLiteral("site:docs7.example"), {}}, // a filter alone
        {QStringLiteral("fontconfig"), {{QStringLiteral("browser"), QStringLiteral("chrome")}}},
        {QStringLiteral("rec"), {}},
    };
    std::vector<double> all;
    for (const Query &query : queries) {
        ArchiveSearch::Request request;
        request.query = query.text;
        request.filters = query.filters;
        std::vector<double> times;
        QJsonObject answer;
        for (int round = 0; round <= kRounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            // Each search runs through withAccount for account 1. The answer kept for printing is
            // the one from the last round.
            answer = storage.withAccount(1, [&](Database &db) { return ArchiveSearch::run(db, 1, request); });
            // The first round fills the caches.
            if (round > 0)
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        all.insert(all.end(), times.begin(), times.end());
        // The result count, error flag and corrected text all come from the last round. The time
        // shown is the median of that query's samples.
        std::printf("  %-42s %3lld results%s%s  %7.1f ms\n", qPrintable(query.text),
                    static_cast<long long>(answer.value(QStringLiteral("results")).toArray().size()),
                    answer.contains(QStringLiteral("error")) ? " (error)" : "",
                    answer.contains(QStringLiteral("corrected"))
                        ? qPrintable(QStringLiteral(" (as \"%1\")").arg(answer.value(QStringLiteral("corrected")).toString()))
                        : "",
                    at(times, 0.5));
    }
    // Pools every timed sample: 14 queries × 5 rounds = 70 searches.
    std::printf("  search: median %.1f ms, p95 %.1f ms over %zu searches\n", at(all, 0.5), at(all, 0.95),
                all.size());
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int visits = arguments.size() > 1 ? arguments[1].toInt() : 1000000;
    const int screenshots = arguments.size() > 2 ? arguments[2].toInt() : 10000;
    const QString backends = arguments.size() > 3 ? arguments[3] : QStringLiteral("both");
    const QStringList words = vocabulary();
    // Runs SQLite, then PostgreSQL. "both" runs both, "postgres" runs only PostgreSQL, and any
    // other value runs only SQLite.
    for (const bool postgres : {false, true}) {
        if (backends != QLatin1String("both") && (backends == QLatin1String("postgres")) != postgres)
            continue;
        QString database;
        if (postgres) {
            TestPostgres *server = TestPostgres::shared();
            // A missing PostgreSQL server skips that backend instead of failing the run.
            if (!server) {
                std::printf("PostgreSQL: %s\n", qPrintable(TestPostgres::unavailableReason()));
                continue;
            }
            // Each PostgreSQL run gets a database of its own on the shared server.
            database = server->createDatabase();
        }
        // Declared before the storage, so the archive is closed before its directory is removed at
        // the end of the iteration.
        QTemporaryDir dir;
        QString error;
        const auto storage = Storage::open(StorageLocation{dir.filePath(QStringLiteral("data")), database, {}},
                                           serviceSchema(), &error);
        if (!storage) {
            std::printf("cannot open an archive: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("%s, %d visits and %d screenshots:\n", postgres ? "PostgreSQL" : "SQLite", visits, screenshots);
        if (!fill(*storage, visits, screenshots, words))
            return 1;
        measure(*storage, words);
    }
    // Stops the shared PostgreSQL server once both backends are done.
    TestPostgres::shutdown();
    return 0;
}
