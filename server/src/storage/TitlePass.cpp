/*
 * Titles every stored screenshot again, once, and then records kName in title_passes so that later
 * runs return at once. run first checks that mark. It then loops: it reads up to kBatch rows past
 * the last seen id under one withConnection call, and writes the changed titles in a transaction
 * under another. Stopping, or a failed read or write, returns without the mark, and the next run
 * starts again from the lowest id.
 */
#include "storage/TitlePass.h"

#include "core/common/IsoDate.h"
#include "log/ServerLog.h"
#include "storage/ArchiveBackend.h"
#include "storage/PageTitles.h"
#include "storage/ScreenshotTitle.h"
#include "storage/Storage.h"
#include "storage/db/Database.h"
#include "storage/tables/ArchiveTables.h"
#include "storage/tables/ScreenshotTable.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Making name the primary key is what lets the marking insert use ON CONFLICT(name).
const char *const kTitlePassesVersion6 = R"SQL(
CREATE TABLE title_passes(
  name TEXT PRIMARY KEY,
  done_at TEXT NOT NULL
);
)SQL";

// Invalid JSON or a non-array yields an empty list, and a non-string element yields an empty
// string.
QStringList strings(const QString &json)
{
    QStringList values;
    for (const QJsonValue &value : QJsonDocument::fromJson(json.toUtf8()).array())
        values.append(value.toString());
    return values;
}

// One screenshot as the batch query reads it; heading comes from its analysis, and is empty when
// there is none.
struct Row
{
    qint64 id = 0;
    qint64 account = 0;
    QString title;
    QString heading;
    QString ocrText;
    QString summary;
    QStringList topics;
    QStringList urls;
};

bool done(Database &db)
{
    SqlStatement query(db, "SELECT 1 FROM title_passes WHERE name = ?1");
    query.bind(1, QString::fromLatin1(TitlePass::kName));
    return query.next();
}

} // namespace

// Two entries, each carrying the title_passes table in its last slot with the other slots null.
SchemaSteps TitlePass::schema()
{
    return {{nullptr, nullptr, nullptr, nullptr, nullptr, kTitlePassesVersion6},
            {nullptr, nullptr, nullptr, nullptr, nullptr, kTitlePassesVersion6}};
}

TitlePass::Result TitlePass::run(Storage &storage, const std::function<bool()> &stop)
{
    Result result;
    // Already done: returns with ran false and nothing changed.
    if (storage.withConnection([](Database &db) { return done(db); }))
        return result;
    PageTitles pages;
    // The highest id handled so far; each batch asks for ids above it. With kBatch 200 and ids
    // 1–450, the batches hold 1–200, 201–400 and 401–450, then one empty batch ends the loop.
    qint64 after = 0;
    QString failure;
    for (;;) {
        // Checked only between batches, so a batch once begun runs through to its commit or
        // rollback.
        if (stop && stop())
            return result;
        // Read a batch, title it, write it: the connection is let go between
        // batches, so uploads and sign-ins go on meanwhile.
        QList<Row> rows;
        const bool read = storage.withConnection([&](Database &db) {
            SqlStatement query(db, R"SQL(
                SELECT s.id, s.account_id, coalesce(s.title, ''), coalesce(a.title, ''), coalesce(s.ocr_text, ''),
                       coalesce(s.summary, ''), coalesce(s.topics, '[]'), coalesce(s.urls, '[]')
                FROM screenshots s LEFT JOIN analyses a ON a.sha256 = s.sha256
                WHERE s.id > ?1 ORDER BY s.id LIMIT ?2)SQL");
            query.bind(1, after);
            query.bind(2, qint64(kBatch));
            while (query.next()) {
                rows.append(Row{query.int64(0), query.int64(1), query.text(2), query.text(3), query.text(4),
                                query.text(5), strings(query.text(6)), strings(query.text(7))});
            }
            // The loop above ends both at the last row and on an error; this check tells the two
            // apart.
            if (query.isValid() && !query.failed())
                return true;
            failure = db.errorMessage();
            return false;
        });
        if (!read) {
            ServerLog::line(QStringLiteral("titling stored screenshots again stopped: ") + failure);
            return result;
        }
        if (rows.isEmpty())
            break;
        // Advanced before writing; a write failure returns from the function anyway.
        after = rows.last().id;
        const bool written = storage.withConnection([&](Database &db) {
            QString error;
            if (!db.begin(&error)) {
                failure = error;
                return false;
            }
            for (const Row &row : std::as_const(rows)) {
                // A page title found for the row's URLs is preferred, else the analysis heading,
                // and either is passed to choose together with the read text.
                const QString title = ScreenshotTitle::choose(
                    pages.of(db, row.account, row.urls).value_or(row.heading), row.ocrText);
                // Unchanged titles cost no write and are not counted.
                if (title == row.title)
                    continue;
                ScreenshotRecord columns;
                columns.summary = row.summary;
                columns.ocrText = row.ocrText;
                columns.topics = row.topics;
                columns.urls = row.urls;
                // One failed row rolls back the whole batch.
                if (!ArchiveBackend::tables(db).screenshots().retitle(db, row.id, title, columns)) {
                    failure = db.errorMessage();
                    db.rollback();
                    return false;
                }
                ++result.changed;
            }
            if (!db.commit(&error)) {
                failure = error;
                return false;
            }
            return true;
        });
        if (!written) {
            ServerLog::line(QStringLiteral("titling stored screenshots again stopped: ") + failure);
            return result;
        }
    }
    storage.withConnection([](Database &db) {
        // If another process marked the pass first, this insert adds nothing and reports no error.
        SqlStatement mark(db, "INSERT INTO title_passes(name, done_at) VALUES (?1, ?2) ON CONFLICT(name) DO NOTHING");
        mark.bind(1, QString::fromLatin1(kName));
        mark.bind(2, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
        return mark.exec();
    });
    // ran becomes true only here, after every batch is written and the mark has been attempted.
    result.ran = true;
    if (result.changed > 0)
        ServerLog::line(QStringLiteral("titled %1 stored screenshots again").arg(result.changed));
    return result;
}
