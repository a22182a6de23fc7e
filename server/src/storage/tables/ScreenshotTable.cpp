/*
 * Stores screenshot rows per account and the image analyses shared by hash across accounts.
 * prepare builds the title, upload time and search words before any connection is used; insert
 * binds them with the record and the account, and falls back to idForHash when the conflict clause
 * returns no row. Every read and delete of screenshot rows is filtered by account id, while
 * keepImage and the analysis calls work on the hash alone. Topic and URL lists are stored as
 * compact JSON array text and embeddings as blobs, and the export walks use RowPages with id-keyed
 * pages.
 */
#include "storage/tables/ScreenshotTable.h"

#include "analysis/Embedding.h"
#include "core/common/IsoDate.h"
#include "storage/ScreenshotTitle.h"
#include "storage/db/Database.h"
#include "storage/tables/ArchiveTables.h"
#include "storage/tables/IdList.h"
#include "storage/tables/RowPages.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Compact form, so the list {"a", "b"} is stored as ["a","b"] with no spaces.
QString toJsonArrayText(const QStringList &values)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

// A column that does not parse as a JSON array, such as null or empty text, gives an empty list,
// and any element that is not a string comes back as an empty string.
QStringList fromJsonArrayText(const QString &text)
{
    QStringList values;
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const auto &value : array)
        values << value.toString();
    return values;
}

// An empty vector is not encoded; it is passed on as a null QByteArray.
QByteArray blobOrNull(const QVector<float> &embedding)
{
    return embedding.isEmpty() ? QByteArray() : embeddingToBlob(embedding);
}

// Search words take the parameters from ?16 up, and ?20 is bound to the account after them, so at
// most four words fit (?16 to ?19).
constexpr int kFirstSearchWord = 16;

} // namespace

ScreenshotTable::Prepared ScreenshotTable::prepare(const ScreenshotRecord &record) const
{
    Prepared row;
    row.title = ScreenshotTitle::choose(record.title, record.ocrText);
    // The upload time is taken when prepare runs, not when the row is written.
    row.uploadedAt = IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc());
    row.searchWords = searchWords(row.title, record);
    return row;
}

ScreenshotTable::Outcome ScreenshotTable::insert(Database &db, qint64 account, const ScreenshotRecord &record,
                                                 const Prepared &row, ScreenshotInsert *stored) const
{
    // An account removed while its upload was on the way stores nothing; the
    // foreign key refuses what slips in between this look and the insert.
    const std::optional<bool> exists = ArchiveTables::accountExists(db, account);
    // nullopt means the look-up itself failed, which is kept apart from a definite "no such
    // account".
    if (!exists)
        return Outcome::Failed;
    if (!*exists)
        return Outcome::AccountGone;

    SqlStatement insert(db, insertSql());
    insert.bind(1, record.sha256);
    insert.bind(2, record.mimeType);
    insert.bind(3, record.byteSize);
    // Width and height are stored together or not at all: 1080 by 0 binds both as null.
    if (record.width > 0 && record.height > 0) {
        insert.bind(4, qint64(record.width));
        insert.bind(5, qint64(record.height));
    } else {
        insert.bindNull(4);
        insert.bindNull(5);
    }
    insert.bindOptional(6, record.sourceDevice);
    insert.bindOptional(7, record.takenAt);
    insert.bind(8, row.uploadedAt);
    insert.bindOptional(9, record.summary);
    insert.bindOptional(10, record.sourceApp);
    insert.bindOptional(11, record.ocrText);
    insert.bind(12, toJsonArrayText(record.topics));
    insert.bind(13, toJsonArrayText(record.urls));
    insert.bindBlob(14, blobOrNull(record.embedding));
    insert.bind(15, row.title);
    // Three words bind ?16, ?17 and ?18, and leave ?19 unbound.
    for (qsizetype i = 0; i < row.searchWords.size(); ++i)
        insert.bind(kFirstSearchWord + int(i), row.searchWords[i]);
    insert.bind(20, account);
    // A second upload of the same image, here or through another process at
    // the same moment, inserts nothing and returns no row.
    if (insert.next()) {
        *stored = ScreenshotInsert{insert.int64(0), true};
        // The statement is stepped to its end before Stored is reported.
        while (insert.next()) { }
        return Outcome::Stored;
    }
    // After a failed insert the account is looked up again, so a foreign-key refusal caused by a
    // removed account reads as AccountGone; the comparison with false holds only for a definite
    // "no", so a failed second look-up stays Failed.
    if (insert.failed() || !insert.isValid())
        return ArchiveTables::accountExists(db, account) == false ? Outcome::AccountGone : Outcome::Failed;

    // No error and no returned row means the conflict clause kept an earlier row of this account
    // with this hash; its id is reported with false.
    const std::optional<qint64> existing = idForHash(db, account, record.sha256);
    if (!existing)
        return Outcome::Failed;
    *stored = ScreenshotInsert{*existing, false};
    return Outcome::Stored;
}

std::optional<qint64> ScreenshotTable::idForHash(Database &db, qint64 account, const QString &sha256) const
{
    // Hashes are matched within the account only; the same image in another account is a different
    // row.
    SqlStatement query(db, "SELECT id FROM screenshots WHERE account_id = ?1 AND sha256 = ?2");
    query.bind(1, account);
    query.bind(2, sha256);
    if (!query.next())
        return std::nullopt;
    return query.int64(0);
}

// nullopt both when the id does not exist and when it belongs to another account.
std::optional<QPair<QString, QString>> ScreenshotTable::image(Database &db, qint64 account, qint64 id) const
{
    SqlStatement query(db, "SELECT sha256, mime_type FROM screenshots WHERE account_id = ?1 AND id = ?2");
    query.bind(1, account);
    query.bind(2, id);
    if (!query.next())
        return std::nullopt;
    return QPair<QString, QString>{query.text(0), query.text(1)};
}

bool ScreenshotTable::keepImage(Database &db, const QString &sha256) const
{
    // No account filter: a row of any account keeps the image.
    SqlStatement query(db, "SELECT 1 FROM screenshots WHERE sha256 = ?1 LIMIT 1");
    query.bind(1, sha256);
    const bool found = query.next();
    const bool keep = found || query.failed() || !query.isValid();
    // The rest of the result is stepped through before the delete runs on the same connection.
    while (query.next()) { }
    // The result of the delete is not checked; keepImage still returns false when it fails.
    if (!keep) {
        SqlStatement forget(db, "DELETE FROM analyses WHERE sha256 = ?1");
        forget.bind(1, sha256);
        forget.exec();
    }
    return keep;
}

bool ScreenshotTable::saveAnalysis(Database &db, const QString &sha256, const ImageAnalysis &analysis) const
{
    // On a conflict every column is replaced, created_at included, so created_at is the time of
    // the latest save.
    SqlStatement upsert(db, R"SQL(
        INSERT INTO analyses(sha256, ocr_text, summary, topics, urls, app_name, embedding, width, height, created_at,
                             title)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)
        ON CONFLICT(sha256) DO UPDATE SET ocr_text = excluded.ocr_text, summary = excluded.summary,
            title = excluded.title,
            topics = excluded.topics, urls = excluded.urls, app_name = excluded.app_name,
            embedding = excluded.embedding, width = excluded.width, height = excluded.height,
            created_at = excluded.created_at)SQL");
    upsert.bind(1, sha256);
    upsert.bind(2, analysis.ocrText);
    upsert.bind(3, analysis.summary);
    upsert.bind(4, toJsonArrayText(analysis.topics));
    upsert.bind(5, toJsonArrayText(analysis.urls));
    // An absent app name is stored as null, which analysis() reads back as an unset value rather
    // than an empty string.
    if (analysis.appName)
        upsert.bind(6, *analysis.appName);
    else
        upsert.bindNull(6);
    upsert.bindBlob(7, blobOrNull(analysis.embedding));
    upsert.bind(8, qint64(analysis.width));
    upsert.bind(9, qint64(analysis.height));
    upsert.bind(10, IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc()));
    upsert.bind(11, analysis.title);
    return upsert.exec();
}

std::optional<ImageAnalysis> ScreenshotTable::analysis(Database &db, const QString &sha256) const
{
    SqlStatement query(db, R"SQL(
        SELECT ocr_text, summary, topics, urls, app_name, embedding, width, height, title
        FROM analyses WHERE sha256 = ?1)SQL");
    query.bind(1, sha256);
    // nullopt covers both a missing analysis and a failed query.
    if (!query.next())
        return std::nullopt;
    ImageAnalysis record;
    record.ocrText = query.text(0);
    record.summary = query.text(1);
    record.topics = fromJsonArrayText(query.text(2));
    record.urls = fromJsonArrayText(query.text(3));
    if (!query.isNull(4))
        record.appName = query.text(4);
    record.embedding = embeddingFromBlob(query.blob(5));
    record.width = int(query.int64(6));
    record.height = int(query.int64(7));
    record.title = query.text(8);
    return record;
}

std::optional<QList<ScreenshotTable::Text>> ScreenshotTable::containing(Database &db, qint64 account,
                                                                        const QString &pattern, bool urlsOnly) const
{
    // Both databases lower-case ASCII alike; the caller decides on the rest.
    SqlStatement query(db, urlsOnly ? "SELECT id, title, summary, ocr_text, urls FROM screenshots "
                                      "WHERE account_id = ?1 AND lower(urls) LIKE ?2 ESCAPE '\\'"
                                    : "SELECT id, title, summary, ocr_text, urls FROM screenshots "
                                      "WHERE account_id = ?1 AND (lower(title) LIKE ?2 ESCAPE '\\' "
                                      "OR lower(summary) LIKE ?2 ESCAPE '\\' OR lower(ocr_text) LIKE ?2 ESCAPE '\\' "
                                      "OR lower(urls) LIKE ?2 ESCAPE '\\')");
    query.bind(1, account);
    query.bind(2, pattern);
    QList<Text> rows;
    // next() also returns false on an error, so the failure check has to follow the loop; without
    // it a failed query would look like an empty result.
    while (query.next())
        rows.append({query.int64(0), query.text(1), query.text(2), query.text(3), fromJsonArrayText(query.text(4))});
    if (query.failed() || !query.isValid())
        return std::nullopt;
    return rows;
}

std::optional<QList<qint64>> ScreenshotTable::takenBefore(Database &db, qint64 account, const QString &cutOff) const
{
    // Compared as text, so cutOff has to be in the same form as the stored times; a row without
    // taken_at is judged by uploaded_at.
    SqlStatement query(db, "SELECT id FROM screenshots WHERE account_id = ?1 AND coalesce(taken_at, uploaded_at) < ?2");
    query.bind(1, account);
    query.bind(2, cutOff);
    QList<qint64> ids;
    while (query.next())
        ids.append(query.int64(0));
    if (query.failed() || !query.isValid())
        return std::nullopt;
    return ids;
}

bool ScreenshotTable::erase(Database &db, qint64 account, const QList<qint64> &ids,
                            QList<QPair<QString, QString>> *images) const
{
    // Ids go in slices of IdList::kPerStatement per statement; an empty list runs no statement and
    // returns true. Images returned by earlier slices stay in *images when a later slice fails.
    for (qsizetype from = 0; from < ids.size(); from += IdList::kPerStatement) {
        // The ids are written into the SQL text; only the account is a bound parameter.
        const QByteArray sql = "DELETE FROM screenshots WHERE account_id = ?1 AND id IN (" + IdList::slice(ids, from)
            + ") RETURNING sha256, mime_type";
        SqlStatement erase(db, sql.constData());
        erase.bind(1, account);
        while (erase.next())
            images->append({erase.text(0), erase.text(1)});
        if (erase.failed() || !erase.isValid())
            return false;
    }
    return true;
}

bool ScreenshotTable::retitle(Database &db, qint64 id, const QString &title, const ScreenshotRecord &record) const
{
    // Only the id is bound here, not the account, so the caller must already know the row is the
    // account's.
    SqlStatement update(db, retitleSql());
    update.bind(1, id);
    update.bind(2, title);
    // The words are recomputed from the new title together with the record's other columns.
    const QStringList words = searchWords(title, record);
    for (qsizetype i = 0; i < words.size(); ++i)
        update.bind(int(3 + i), words[i]);
    return update.exec();
}

std::optional<qint64> ScreenshotTable::count(Database &db, qint64 account) const
{
    return RowPages::count(db, "SELECT count(*) FROM screenshots WHERE account_id = ?1", account);
}

bool ScreenshotTable::forEachRow(Database &db, qint64 account, const RowSink &row, QString *error) const
{
    // Keyset paging: ?2 is the last id already seen and ?3 the page size, so each page starts
    // after the previous one. The LEFT JOIN yields nulls for the a.* columns when the image has no
    // analysis. The unary plus on account_id keeps the planner from using an index on that column
    // for the filter.
    return RowPages::byId(
        db,
        "SELECT s.id, s.sha256, s.mime_type, s.byte_size, s.width, s.height, s.source_device, s.taken_at, "
        "s.uploaded_at, s.title, s.summary, s.source_app, s.ocr_text, s.topics, s.urls, s.embedding, "
        "a.sha256, a.ocr_text, a.summary, a.title, a.topics, a.urls, a.app_name, a.embedding, a.width, a.height, "
        "a.created_at FROM screenshots s LEFT JOIN analyses a ON a.sha256 = s.sha256 "
        "WHERE +s.account_id = ?1 AND s.id > ?2 ORDER BY s.id LIMIT ?3",
        account, error, row);
}

bool ScreenshotTable::forEachImageRow(Database &db, qint64 account, const RowSink &row, QString *error) const
{
    // Same paging as forEachRow, with only the columns needed to find each image file.
    return RowPages::byId(db,
                          "SELECT id, sha256, mime_type FROM screenshots WHERE +account_id = ?1 AND id > ?2 "
                          "ORDER BY id LIMIT ?3",
                          account, error, row);
}
