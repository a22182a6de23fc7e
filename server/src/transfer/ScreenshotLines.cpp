/*
 * Moves screenshots between the database and screenshots.jsonl. forEach turns each stored row,
 * with the analysis columns read alongside it, into one JSON line. problem checks a line from a
 * file field by field, using imageEntry to refuse image types the archive does not keep.
 * ScreenshotWriter inserts a line into screenshots and, when the line carries one, into analyses;
 * on Postgres it also fills the weighted search column from the same words. add does not check
 * values itself, so problem is where a bad line is refused.
 */
#include "transfer/ScreenshotLines.h"

#include "storage/ArchiveBackend.h"
#include "storage/db/Database.h"
#include "storage/search/PostgresSearch.h"
#include "storage/tables/ArchiveTables.h"
#include "storage/tables/ScreenshotTable.h"
#include "transfer/LineCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// SQL NULL becomes JSON null, keeping it apart from an empty string; problem accepts null back on
// every field read this way.
QJsonValue textOrNull(const SqlStatement &row, int column)
{
    return row.isNull(column) ? QJsonValue() : QJsonValue(row.text(column));
}

QJsonValue numberOrNull(const SqlStatement &row, int column)
{
    return row.isNull(column) ? QJsonValue() : QJsonValue(row.int64(column));
}

// The blob goes out as base64, the form LineCheck::embedding checks on import and embeddingBlob
// decodes back to bytes.
QJsonValue blobOrNull(const SqlStatement &row, int column)
{
    if (row.isNull(column))
        return QJsonValue();
    return QString::fromLatin1(row.blob(column).toBase64());
}

// topics and urls are stored as JSON array text.
QJsonArray arrayOf(const SqlStatement &row, int column)
{
    return QJsonDocument::fromJson(row.text(column).toUtf8()).array();
}

// A missing or non-array value is written as "[]"; an array of "a" and "b" is written compactly as
// ["a","b"].
QString arrayText(const QJsonObject &object, const char *key)
{
    return QString::fromUtf8(QJsonDocument(object.value(QLatin1String(key)).toArray()).toJson(QJsonDocument::Compact));
}

// Elements that are not strings come out as empty strings.
QStringList stringsOf(const QJsonObject &object, const char *key)
{
    QStringList values;
    for (const QJsonValue &value : object.value(QLatin1String(key)).toArray())
        values << value.toString();
    return values;
}

// JSON numbers arrive as doubles and are cast to qint64, so 1920 binds as 1920; a missing, null or
// non-number value binds NULL.
void bindNumber(SqlStatement &statement, int index, const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isDouble())
        statement.bind(index, qint64(value.toDouble()));
    else
        statement.bindNull(index);
}

// Prepares its two statements once and reuses them for every line of an import, resetting and
// rebinding each time.
class ScreenshotWriter : public ArchiveKind::Writer
{
public:
    // The Postgres insert takes four more parameters, ?17 to ?20, each turned into a tsvector with
    // weight A, B, C or D and joined into the search column. Both forms skip a screenshot whose
    // sha256 the account already has.
    ScreenshotWriter(Database &db, qint64 account)
        : m_postgres(db.isPostgres())
        , m_account(account)
        , m_insert(db,
                   db.isPostgres() ? R"SQL(
            INSERT INTO screenshots(account_id, sha256, mime_type, byte_size, width, height, source_device, taken_at,
                                    uploaded_at, summary, source_app, ocr_text, topics, urls, embedding, title, search)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16,
                    setweight(to_tsvector('simple', ?17), 'A') || setweight(to_tsvector('simple', ?18), 'B')
                    || setweight(to_tsvector('simple', ?19), 'C') || setweight(to_tsvector('simple', ?20), 'D'))
            ON CONFLICT(account_id, sha256) DO NOTHING)SQL"
                                   : R"SQL(
            INSERT INTO screenshots(account_id, sha256, mime_type, byte_size, width, height, source_device, taken_at,
                                    uploaded_at, summary, source_app, ocr_text, topics, urls, embedding, title)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)
            ON CONFLICT(account_id, sha256) DO NOTHING)SQL")
        // A reading already made of the same image here is kept.
        , m_analysis(db, R"SQL(
            INSERT INTO analyses(sha256, ocr_text, summary, topics, urls, app_name, embedding, width, height,
                                 created_at, title)
            VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)
            ON CONFLICT(sha256) DO NOTHING)SQL")
        , m_db(db)
    { }

    // Gives true when a new screenshot row went in, false when the account already had that image,
    // and nullopt with error set when a statement fails.
    std::optional<bool> add(const QJsonObject &line, QString *error) override
    {
        using LineCheck::optionalText;
        const QString sha = optionalText(line, "sha256");
        const QString title = optionalText(line, "title");
        const QString summary = optionalText(line, "summary");
        const QString ocrText = optionalText(line, "ocr_text");
        m_insert.reset();
        m_insert.bind(1, m_account);
        m_insert.bind(2, sha);
        m_insert.bind(3, optionalText(line, "mime_type"));
        bindNumber(m_insert, 4, line, "byte_size");
        bindNumber(m_insert, 5, line, "width");
        bindNumber(m_insert, 6, line, "height");
        m_insert.bindOptional(7, optionalText(line, "source_device"));
        m_insert.bindOptional(8, optionalText(line, "taken_at"));
        m_insert.bind(9, optionalText(line, "uploaded_at"));
        m_insert.bindOptional(10, summary);
        m_insert.bindOptional(11, optionalText(line, "source_app"));
        m_insert.bindOptional(12, ocrText);
        m_insert.bind(13, arrayText(line, "topics"));
        m_insert.bind(14, arrayText(line, "urls"));
        m_insert.bindBlob(15, LineCheck::embeddingBlob(line, "embedding"));
        m_insert.bindOptional(16, title);
        // screenshotWords splits the words four ways, and the order of binding sets the weights:
        // title gets A, lead B, topics and URLs C, body D.
        if (m_postgres) {
            const auto words = PostgresSearch::screenshotWords(title, summary, ocrText, stringsOf(line, "topics"),
                                                               stringsOf(line, "urls"));
            m_insert.bind(17, words.title);
            m_insert.bind(18, words.lead);
            m_insert.bind(19, words.topicsAndUrls);
            m_insert.bind(20, words.body);
        }
        if (!m_insert.exec()) {
            *error = m_db.errorMessage();
            return std::nullopt;
        }
        // changes() is zero when the conflict clause skipped the row.
        const bool inserted = m_insert.changes() > 0;
        // A missing or null analysis, and an empty object too, converts to an empty object, so
        // nothing is written to analyses. Otherwise the analysis is written even when the
        // screenshot row already existed; analyses is keyed by sha256 alone, not by account.
        const QJsonObject analysis = line.value(QLatin1String("analysis")).toObject();
        if (!analysis.isEmpty()) {
            m_analysis.reset();
            m_analysis.bind(1, sha);
            m_analysis.bindOptional(2, optionalText(analysis, "ocr_text"));
            m_analysis.bindOptional(3, optionalText(analysis, "summary"));
            m_analysis.bind(4, arrayText(analysis, "topics"));
            m_analysis.bind(5, arrayText(analysis, "urls"));
            m_analysis.bindOptional(6, optionalText(analysis, "app_name"));
            m_analysis.bindBlob(7, LineCheck::embeddingBlob(analysis, "embedding"));
            bindNumber(m_analysis, 8, analysis, "width");
            bindNumber(m_analysis, 9, analysis, "height");
            m_analysis.bind(10, optionalText(analysis, "created_at"));
            m_analysis.bindOptional(11, optionalText(analysis, "title"));
            if (!m_analysis.exec()) {
                *error = m_db.errorMessage();
                return std::nullopt;
            }
        }
        // The answer is about the screenshot row only; whether an analysis row went in does not
        // change it.
        return inserted;
    }

private:
    bool m_postgres;
    qint64 m_account;
    SqlStatement m_insert;
    SqlStatement m_analysis;
    Database &m_db;
};

} // namespace

// For example, a sha256 with "image/jpeg" gives "images/<sha256>.jpg". Matching is exact, so any
// other spelling, such as "image/jpg", gives an empty string.
QString ScreenshotLines::imageEntry(const QString &sha256, const QString &mimeType)
{
    // The types uploads are taken in, with the extensions their files have.
    static const QList<QPair<QString, QString>> types{{QStringLiteral("image/png"), QStringLiteral("png")},
                                                      {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
                                                      {QStringLiteral("image/webp"), QStringLiteral("webp")}};
    for (const auto &[type, extension] : types) {
        if (type == mimeType)
            return QStringLiteral("images/%1.%2").arg(sha256, extension);
    }
    return {};
}

std::optional<qint64> ScreenshotLines::count(Database &db, qint64 account) const
{
    return ArchiveBackend::tables(db).screenshots().count(db, account);
}

// Columns 1 to 15 are the screenshot's fields. Column 16 is null when there is no analysis for the
// image, and columns 17 to 26 hold the analysis fields. The sink's answer for each line is handed
// back to forEachRow.
bool ScreenshotLines::forEach(Database &db, qint64 account, const LineSink &line, QString *error) const
{
    return ArchiveBackend::tables(db).screenshots().forEachRow(
        db, account,
        [&line](const SqlStatement &row) {
            // A default QJsonValue is JSON null, so a screenshot without an analysis is written
            // with "analysis": null, the form problem accepts.
            QJsonValue analysis;
            if (!row.isNull(16)) {
                analysis = QJsonObject{
                    {QStringLiteral("ocr_text"), textOrNull(row, 17)},
                    {QStringLiteral("summary"), textOrNull(row, 18)},
                    {QStringLiteral("title"), textOrNull(row, 19)},
                    {QStringLiteral("topics"), arrayOf(row, 20)},
                    {QStringLiteral("urls"), arrayOf(row, 21)},
                    {QStringLiteral("app_name"), textOrNull(row, 22)},
                    {QStringLiteral("embedding"), blobOrNull(row, 23)},
                    {QStringLiteral("width"), numberOrNull(row, 24)},
                    {QStringLiteral("height"), numberOrNull(row, 25)},
                    {QStringLiteral("created_at"), row.text(26)},
                };
            }
            // byte_size and uploaded_at are read without a null test, matching problem, which
            // refuses null for both.
            return line(QJsonObject{
                {QStringLiteral("sha256"), row.text(1)},
                {QStringLiteral("mime_type"), row.text(2)},
                {QStringLiteral("byte_size"), row.int64(3)},
                {QStringLiteral("width"), numberOrNull(row, 4)},
                {QStringLiteral("height"), numberOrNull(row, 5)},
                {QStringLiteral("source_device"), textOrNull(row, 6)},
                {QStringLiteral("taken_at"), textOrNull(row, 7)},
                {QStringLiteral("uploaded_at"), row.text(8)},
                {QStringLiteral("title"), textOrNull(row, 9)},
                {QStringLiteral("summary"), textOrNull(row, 10)},
                {QStringLiteral("source_app"), textOrNull(row, 11)},
                {QStringLiteral("ocr_text"), textOrNull(row, 12)},
                {QStringLiteral("topics"), arrayOf(row, 13)},
                {QStringLiteral("urls"), arrayOf(row, 14)},
                {QStringLiteral("embedding"), blobOrNull(row, 15)},
                {QStringLiteral("analysis"), analysis},
            });
        },
        error);
}

// Checks run in a fixed order, sha256, then mime_type, then the other fields as listed, and the
// first problem found is the only one reported.
QString ScreenshotLines::problem(const QJsonObject &line) const
{
    using namespace LineCheck;
    // Only lower-case hex is accepted, so a hash in capitals is refused, not folded to lower case.
    static const QRegularExpression hash(QStringLiteral("^[0-9a-f]{64}$"));
    if (!hash.match(line.value(QLatin1String("sha256")).toString()).hasMatch())
        return QStringLiteral("\"sha256\" is not 64 lower-case hex digits");
    // An empty sha256 is passed just to test the type: imageEntry returns empty exactly when the
    // type is not one the archive keeps.
    if (imageEntry(QString(), line.value(QLatin1String("mime_type")).toString()).isEmpty())
        return QStringLiteral("\"mime_type\" is not image/png, image/jpeg or image/webp");
    // Top-level width and height must be at least 1 when present, byte_size must be at least 0,
    // and uploaded_at may not be null.
    QString found = first({number(line, "byte_size"), number(line, "width", 1, Null::Allowed),
                           number(line, "height", 1, Null::Allowed), text(line, "source_device", Null::Allowed, true),
                           date(line, "taken_at", Null::Allowed), date(line, "uploaded_at"),
                           text(line, "title", Null::Allowed, true), text(line, "summary", Null::Allowed, true),
                           text(line, "source_app", Null::Allowed, true), text(line, "ocr_text", Null::Allowed, true),
                           strings(line, "topics"), strings(line, "urls"), embedding(line, "embedding")});
    if (!found.isEmpty())
        return found;
    // A line without the key yields an undefined value, which is neither null nor an object, so an
    // absent analysis is refused; only an explicit null passes.
    const QJsonValue analysis = line.value(QLatin1String("analysis"));
    if (analysis.isNull())
        return {};
    if (!analysis.isObject())
        return QStringLiteral("\"analysis\" is not an object or null");
    const QJsonObject a = analysis.toObject();
    // Unlike the top level, analysis width and height may be 0, and created_at may not be null.
    found = first({text(a, "ocr_text", Null::Allowed, true), text(a, "summary", Null::Allowed, true),
                   text(a, "title", Null::Allowed, true), strings(a, "topics"), strings(a, "urls"),
                   text(a, "app_name", Null::Allowed, true), embedding(a, "embedding"),
                   number(a, "width", 0, Null::Allowed), number(a, "height", 0, Null::Allowed), date(a, "created_at")});
    return found.isEmpty() ? QString() : QStringLiteral("in \"analysis\": ") + found;
}

// Empty for a type imageEntry does not know; problem has already refused such lines.
QString ScreenshotLines::imageName(const QJsonObject &line) const
{
    return imageEntry(line.value(QLatin1String("sha256")).toString(),
                      line.value(QLatin1String("mime_type")).toString());
}

std::unique_ptr<ArchiveKind::Writer> ScreenshotLines::writer(Database &db, qint64 account) const
{
    return std::make_unique<ScreenshotWriter>(db, account);
}
