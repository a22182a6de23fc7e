// Export of one account's archive to a file, as `halvest-server --export`
// writes it: throughput against plain writes of as many bytes to the same
// disk, and the peak memory of the export alone.
//
//   export_bench [visits=1000000] [screenshots=10000] [image-bytes=400000] [postgresql://…]

#include "analysis/Embedding.h"
#include "core/common/IsoDate.h"
#include "server/ServiceSchema.h"
#include "storage/ImageFiles.h"
#include "storage/Storage.h"
#include "storage/db/Database.h"
#include "transfer/ArchiveExport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>

namespace {

// Twenty words, split on single spaces, that every URL, title and OCR text is drawn from.
QStringList vocabulary()
{
    return QStringLiteral("archive browser calendar invoice meeting recipe kernel holiday budget harbour lantern "
                          "quokka zeppelin orchard meadow glacier compass ledger pottery violin")
        .split(u' ');
}

// Picks words with repetition. For example, count 4 could give "ledger ledger quokka meadow".
QString sentence(QRandomGenerator &random, const QStringList &words, int count)
{
    QStringList picked;
    for (int i = 0; i < count; ++i)
        picked << words[int(random.bounded(words.size()))];
    return picked.join(u' ');
}

// The process's peak resident memory since the last reset, in MB.
double peakRssMb()
{
    // VmHWM is reported in kB: "VmHWM:   20480 kB" becomes 20 MB. Returns -1 if the file or field
    // cannot be read.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// CPU seconds this process used: on a machine others share, wall time
// says more about them than about the export.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// From here on VmHWM counts the export only, not the filling before it.
void resetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void fill(Storage &storage, int visits, int screenshots, int imageBytes)
{
    // A fixed seed, so every run fills the same titles, OCR text and image bytes.
    QRandomGenerator random(7);
    const QStringList words = vocabulary();
    QElapsedTimer timer;
    timer.start();
    // Straight into the table in one transaction: uploading a million
    // visits the way clients do would take longer than the export measured.
    storage.withAccount(1, [&](Database &db) {
        // One transaction around the whole loop, with one prepared statement reset and rebound for
        // each row.
        db.begin();
        SqlStatement insert(db,
                            db.isPostgres() ? R"SQL(
            INSERT INTO visits(account_id, device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                               first_seen_at, search)
            VALUES (1, 'bench-laptop', ?1, 'Default', ?2, ?3, ?4, ?5, ?5, to_tsvector('simple', ?3)))SQL"
                                            : R"SQL(
            INSERT INTO visits(account_id, device_id, browser, profile_dir, url, title, visit_count, last_visit_at,
                               first_seen_at)
            VALUES (1, 'bench-laptop', ?1, 'Default', ?2, ?3, ?4, ?5, ?5))SQL");
        // A third of visits are chrome (i % 3 == 0). URLs spread over 700 sites. Titles have 4 to
        // 9 words and counts run from 1 to 20.
        for (int i = 0; i < visits; ++i) {
            insert.reset();
            insert.bind(1, i % 3 == 0 ? QStringLiteral("chrome") : QStringLiteral("firefox"));
            insert.bind(
                2, QStringLiteral("https://site%1.example/%2/%3").arg(i % 700).arg(words[i % words.size()]).arg(i));
            insert.bind(3, sentence(random, words, 4 + int(random.bounded(6))));
            insert.bind(4, qint64(1 + random.bounded(20)));
            // Visits are one minute apart and use the same time for first and last seen: a million
            // visits span about 694 days.
            insert.bind(5,
                        IsoDate::formatMilliseconds(
                            QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(i) * 60)));
            insert.exec();
        }
        db.commit();
    });
    // One buffer refilled with random words for each screenshot, so each gets a different hash and
    // its own file.
    QByteArray image(imageBytes, Qt::Uninitialized);
    for (int i = 0; i < screenshots; ++i) {
        random.fillRange(reinterpret_cast<quint32 *>(image.data()), image.size() / 4);
        ScreenshotRecord record;
        record.sha256 = QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        record.mimeType = QStringLiteral("image/png");
        record.byteSize = image.size();
        record.width = 2880;
        record.height = 1800;
        record.sourceDevice = QStringLiteral("bench-laptop");
        record.takenAt
            = IsoDate::formatWholeSeconds(QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).addSecs(qint64(i) * 600));
        // 150 words of OCR text. The summary is its first 200 characters and the topics are its
        // first six words.
        record.ocrText = sentence(random, words, 150);
        record.summary = record.ocrText.left(200);
        record.topics = record.ocrText.split(u' ').mid(0, 6);
        record.embedding = embedText(record.ocrText);
        storage.insertScreenshot(1, record);
        QString error;
        // The file is written where the storage expects the image for this hash and MIME type, so
        // the export finds it.
        ImageFiles::write(storage.storedImagePath(record.sha256, record.mimeType), image, &error);
    }
    std::printf("filled %d visits and %d screenshots of %d bytes in %.1f s\n", visits, screenshots, imageBytes,
                double(timer.elapsed()) / 1000.0);
}

// Plain sequential writes of as many bytes: what the disk gives.
double diskMbPerSecond(const QString &path, qint64 bytes)
{
    // Writes 256 KiB blocks until at least bytes have been written. For example, bytes of
    // 1,000,000 stops after 4 blocks. The timer stops before close and the file is deleted
    // afterwards.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return -1;
    const QByteArray block(256 * 1024, 'x');
    QElapsedTimer timer;
    timer.start();
    for (qint64 written = 0; written < bytes; written += block.size())
        file.write(block);
    file.flush();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    file.close();
    QFile::remove(path);
    // Decimal megabytes, like the export's figure, so the two can be compared.
    return double(bytes) / 1e6 / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int visits = arguments.size() > 1 ? arguments[1].toInt() : 1000000;
    const int screenshots = arguments.size() > 2 ? arguments[2].toInt() : 10000;
    const int imageBytes = arguments.size() > 3 ? arguments[3].toInt() : 400000;
    const QString database = arguments.size() > 4 ? arguments[4] : QString();

    QTemporaryDir dir;
    QString error;
    const auto storage
        = Storage::open(StorageLocation{dir.filePath(QStringLiteral("data")), database, {}}, serviceSchema(), &error);
    if (!storage) {
        std::printf("cannot open a temporary archive: %s\n", qPrintable(error));
        return 1;
    }
    fill(*storage, visits, screenshots, imageBytes);

    // The export goes to the same temporary directory as the plain writes below, so both measure
    // the same disk.
    const QString path = dir.filePath(QStringLiteral("export.tar"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        std::printf("cannot write %s\n", qPrintable(path));
        return 1;
    }
    // Read before the reset, this is the peak reached while filling.
    const double rssBefore = peakRssMb();
    resetPeakRss();
    qint64 bytes = 0;
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = cpuSeconds();
    // The sink counts every byte it is given and reports false when a write comes up short.
    const bool ok = ArchiveExport::write(
        *storage, 1, QStringLiteral("bench"),
        [&](const char *data, qint64 size) {
            bytes += size;
            return out.write(data, size) == size;
        },
        &error);
    // Flushed before the clock is read, so bytes still buffered in QFile count towards the time.
    out.flush();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    // Read before closing the file, so it covers the export and nothing after it.
    const double peak = peakRssMb();
    out.close();
    if (!ok) {
        std::printf("export failed: %s\n", qPrintable(error));
        return 1;
    }
    QFile::remove(path);
    // MB per CPU second divides the same bytes by the process's CPU time instead of wall time.
    std::printf("export on %s: %.1f MB in %.1f s, %.0f MB/s (%.1f s of CPU, %.0f MB/s per CPU second); peak RSS "
                "during the export %.0f MB (before it %.0f MB)\n",
                qPrintable(storage->databaseDescription()), double(bytes) / 1e6, seconds, double(bytes) / 1e6 / seconds,
                cpu, double(bytes) / 1e6 / cpu, peak, rssBefore);
    // Writes exactly as many bytes as the export produced, after the export has finished.
    std::printf("plain writes of as many bytes to the same disk: %.0f MB/s\n",
                diskMbPerSecond(dir.filePath(QStringLiteral("plain.bin")), bytes));
    return 0;
}
