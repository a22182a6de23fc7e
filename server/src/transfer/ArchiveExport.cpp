/*
 * Writes one account's archive as a tar stream: a manifest with counts, one JSON-lines file per
 * archive kind, then the image files. write opens a reader connection, scopes it to the account
 * and reads everything inside one transaction, which it rolls back at the end. Because a tar
 * entry's size precedes its bytes, each kind's lines are produced twice, once to measure and once
 * to write, from the same snapshot. Image files lie outside that snapshot, so they are counted
 * before and after copying and the export fails if the two counts differ.
 */
#include "transfer/ArchiveExport.h"

#include "core/common/IsoDate.h"
#include "storage/ArchiveBackend.h"
#include "storage/Storage.h"
#include "storage/tables/ArchiveTables.h"
#include "storage/tables/ScreenshotTable.h"
#include "transfer/ArchiveFormat.h"
#include "transfer/ArchiveKinds.h"
#include "transfer/ScreenshotLines.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace ArchiveExport {
namespace {

// 256 KiB per read while copying an image.
constexpr qint64 kCopyBytes = 256 * 1024;

// The same function serves measuring and writing, so the measured size matches the written bytes
// exactly.
QByteArray lineBytes(const QJsonObject &line)
{
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

// Every screenshot's image file that exists, in id order.
bool forEachImage(Storage &storage, Database &db, qint64 account, QString *error,
                  const std::function<bool(const QString &entry, const QString &path)> &image)
{
    // Columns 1 and 2 are sha256 and mime_type; a row with an empty entry name or no file on disk
    // is skipped.
    return ArchiveBackend::tables(db).screenshots().forEachImageRow(
        db, account,
        [&](const SqlStatement &row) {
            const QString path = storage.storedImagePath(row.text(1), row.text(2));
            const QString entry = ScreenshotLines::imageEntry(row.text(1), row.text(2));
            // A row whose file is gone stays a row, as the archive has it.
            if (entry.isEmpty() || !QFileInfo(path).isFile())
                return true;
            return image(entry, path);
        },
        error);
}

bool copyImage(TarWriter &tar, const QString &entry, const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the image %1: %2").arg(path, file.errorString());
        return false;
    }
    // The size taken at open fixes the entry's length in the header; bytes beyond it are not
    // copied.
    qint64 left = file.size();
    if (!tar.beginFile(entry, left))
        return false;
    QByteArray buffer(kCopyBytes, Qt::Uninitialized);
    while (left > 0) {
        const qint64 n = file.read(buffer.data(), qMin(left, kCopyBytes));
        // A short read means the file shrank after its size was taken; the entry cannot be left
        // shorter than its header says, so the export stops.
        if (n <= 0) {
            *error = QStringLiteral("the image %1 changed while it was exported").arg(path);
            return false;
        }
        if (!tar.write(buffer.constData(), n))
            return false;
        left -= n;
    }
    return tar.endFile();
}

bool writeSnapshot(Storage &storage, Database &db, qint64 account, const QString &accountName, TarWriter &tar,
                   const QDateTime &now, QString *error)
{
    QJsonObject counts;
    // A count of nullopt is a failed query, reported with the database's message.
    for (const ArchiveKind *kind : ArchiveKinds::all()) {
        const auto n = kind->count(db, account);
        if (!n) {
            *error = db.errorMessage();
            return false;
        }
        counts.insert(kind->countName(), *n);
    }
    qint64 images = 0;
    // The manifest is written first, so the number of images has to be known before any image is
    // copied.
    if (!forEachImage(storage, db, account, error, [&images](const QString &, const QString &) {
            ++images;
            return true;
        }))
        return false;
    counts.insert(QStringLiteral("images"), images);
    const QJsonObject manifest{{QStringLiteral("format"), QLatin1String(ArchiveFormat::kName)},
                               {QStringLiteral("version"), ArchiveFormat::kVersion},
                               {QStringLiteral("account"), accountName},
                               {QStringLiteral("exported_at"), IsoDate::formatWholeSeconds(now)},
                               {QStringLiteral("counts"), counts}};
    if (!tar.addFile(ArchiveFormat::kManifest, QJsonDocument(manifest).toJson(QJsonDocument::Indented)))
        return false;

    for (const ArchiveKind *kind : ArchiveKinds::all()) {
        // A tar entry's size comes before its bytes: the lines are made once
        // to be measured and again to be written, from the same snapshot.
        qint64 size = 0;
        if (!kind->forEach(
                db, account,
                [&size](const QJsonObject &line) {
                    size += lineBytes(line).size();
                    return true;
                },
                error))
            return false;
        if (!tar.beginFile(kind->fileName(), size))
            return false;
        if (!kind->forEach(
                db, account, [&tar](const QJsonObject &line) { return tar.write(lineBytes(line)); }, error)
            || !tar.endFile())
            return false;
    }

    qint64 written = 0;
    if (!forEachImage(storage, db, account, error, [&](const QString &entry, const QString &path) {
            ++written;
            return copyImage(tar, entry, path, error);
        }))
        return false;
    // The rows come from one snapshot but the files do not: a file that appears or vanishes
    // between the two passes changes the count.
    if (written != images) {
        *error = QStringLiteral("images were added or removed while the archive was exported; export it again");
        return false;
    }
    return tar.finish();
}

} // namespace

bool write(Storage &storage, qint64 account, const QString &accountName, const TarWriter::Sink &sink, QString *error)
{
    QString openError;
    const std::unique_ptr<Database> db = storage.openReader(&openError);
    if (!db) {
        *error = QStringLiteral("cannot read the archive: ") + openError;
        return false;
    }
    if (!ArchiveBackend::tables(*db).scope(*db, account)) {
        *error = QStringLiteral("cannot read the archive: ") + db->errorMessage();
        return false;
    }
    // One snapshot for every kind: rows that arrive meanwhile are not half in.
    const char *begin = db->isPostgres() ? "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY" : "BEGIN";
    if (!db->exec(begin, &openError)) {
        *error = QStringLiteral("cannot read the archive: ") + openError;
        return false;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The tar writer is given the export time in whole seconds since the epoch.
    TarWriter tar(sink, now.toSecsSinceEpoch());
    QString failure;
    const bool ok = writeSnapshot(storage, *db, account, accountName, tar, now, &failure);
    // Read only: nothing to keep, and the connection goes back clean.
    db->rollback();
    if (!ok) {
        // A reading failure says so itself; otherwise the writer does.
        *error = failure.isEmpty() ? tar.error() : failure;
        if (error->isEmpty())
            *error = QStringLiteral("the export stopped");
    }
    return ok;
}

QString fileName(const QString &accountName, const QDateTime &at)
{
    // left(10) keeps the date part of the time, so exports made on the same day get the same name.
    return QStringLiteral("halvest-archive-%1-%2.tar").arg(accountName, IsoDate::formatWholeSeconds(at).left(10));
}

} // namespace ArchiveExport
