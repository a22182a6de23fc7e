/*
 * Makes up browser visits and screenshots from a fixed vocabulary and writes them straight into
 * the visits and screenshots tables for one account. The constructor builds the word list once.
 * sentence() draws from that list, with the front of the list drawn far more often than the rest.
 * visit() and screenshot() turn an index and the shared random generator into one record. fill()
 * seeds one generator, creates all visits and then all screenshots in index order, and inserts
 * them through multi-row INSERT statements. Large counts are split into several transactions.
 */
#include "BenchArchive.h"

#include "analysis/Embedding.h"
#include "core/common/IsoDate.h"
#include "storage/ScreenshotTitle.h"
#include "storage/Storage.h"
#include "storage/db/Database.h"
#include "storage/search/PostgresSearch.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace {

// Fixed UTC midnight that every generated timestamp counts from, so the same index always gets the
// same time.
QDateTime benchStart()
{
    return QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
}

} // namespace

BenchArchive::BenchArchive()
{
    // The 20 syllables combine as every ordered pair with one of four endings: 20 × 20 × 4 = 1600
    // made-up words after the 9 real ones, 1609 entries in all. The real words sit at the front,
    // where sentence() draws most often.
    const char *const syllables[] = {"ka", "lo", "mi",  "ren", "tor", "vel", "sa",  "qui", "dan", "pe",
                                     "ro", "zu", "fen", "gal", "hi",  "jo",  "nor", "bex", "ci",  "tam"};
    m_words = QStringList{QStringLiteral("kubernetes"), QStringLiteral("release"), QStringLiteral("budget"),
                          QStringLiteral("recipe"),     QStringLiteral("weather"), QStringLiteral("invoice"),
                          QStringLiteral("zeppelin"),   QStringLiteral("garden"),  QStringLiteral("compiler")};
    for (const char *a : syllables)
        for (const char *b : syllables)
            for (const char *c : {"", "n", "s", "ra"})
                m_words.append(QLatin1String(a) + QLatin1String(b) + QLatin1String(c));
}

QString BenchArchive::sentence(QRandomGenerator &random, int count) const
{
    QStringList out;
    for (int i = 0; i < count; ++i) {
        // Squaring a uniform draw skews towards the front of the list.
        const double u = random.generateDouble();
        // The index is floor(u² · size), and u < 1 keeps it below size. With 1609 words, every u
        // below 0.5 (half of all draws) lands on an index below 402, the first quarter of the
        // list.
        out.append(m_words[qsizetype(u * u * double(m_words.size()))]);
    }
    // Words are joined by single spaces; a count of 0 gives an empty string.
    return out.join(u' ');
}

VisitRecord BenchArchive::visit(int i, QRandomGenerator &random) const
{
    VisitRecord v;
    // Indices 0, 3, 6, … are Chrome visits and the rest are Firefox; the next line uses the same
    // test, so browser and profile always agree.
    v.browser = i % 3 == 0 ? QStringLiteral("chrome") : QStringLiteral("firefox");
    v.profileDir = i % 3 == 0 ? QStringLiteral("Default") : QStringLiteral("abcd.default-release");
    // For i = 1405 this is site5 (1405 % 700), the word at 1405 % 1609, and a path ending in 1405,
    // so every index gives a distinct URL.
    v.url = QStringLiteral("https://site%1.example/%2/%3").arg(i % 700).arg(m_words[i % m_words.size()]).arg(i);
    // Titles have 4 to 9 words. The length draw comes before the word draws, so the order of calls
    // decides which title each index gets.
    v.title = sentence(random, 4 + int(random.bounded(6)));
    v.visitCount = 1 + int(random.bounded(20));
    // Visit i is i minutes after the start, written with milliseconds.
    v.lastVisitAt = IsoDate::formatMilliseconds(benchStart().addSecs(qint64(i) * 60));
    return v;
}

ScreenshotRecord BenchArchive::screenshot(int i, QRandomGenerator &random) const
{
    ScreenshotRecord record;
    record.sha256
        = QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha256).toHex());
    record.mimeType = QStringLiteral("image/png");
    record.byteSize = 400000;
    record.width = 2880;
    record.height = 1800;
    record.sourceDevice = QStringLiteral("bench-laptop");
    // Screenshot i is i × 600 seconds (ten minutes per step) after the start, in whole seconds.
    record.takenAt = IsoDate::formatWholeSeconds(benchStart().addSecs(qint64(i) * 600));
    record.ocrText = sentence(random, 150);
    // The summary is the first 200 characters of the text and the topics are its first six words,
    // repeats included. The embedding is computed from the full OCR text.
    record.summary = record.ocrText.left(200);
    record.topics = record.ocrText.split(u' ').mid(0, 6);
    record.embedding = embedText(record.ocrText);
    return record;
}

namespace {

// Rows bound into one INSERT; each row uses 10 to 20 parameters.
constexpr int kRowsPerStatement = 100;
// Rows committed per transaction. A failure rolls back only the open transaction, so earlier
// committed rows stay in the tables.
constexpr int kRowsPerTransaction = 20000;

QString jsonArray(const QStringList &values)
{
    // Compact JSON array text, e.g. ["a","b"].
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

// INSERT INTO table(columns) VALUES (row), (row), …, each row's parameters
// numbered on from the last.
QByteArray insertRows(const char *head, const QStringList &row, int rows)
{
    QByteArray sql(head);
    // Every '#' in a cell becomes ?N, numbered across the whole statement. Row {"#","#"} with rows
    // = 2 gives " VALUES (?1,?2),(?3,?4)"; a cell with two '#' takes two numbers.
    int parameter = 1;
    for (int r = 0; r < rows; ++r) {
        sql += r ? ",(" : " VALUES (";
        for (qsizetype c = 0; c < row.size(); ++c) {
            QString cell = row[c];
            while (cell.contains(QLatin1Char('#')))
                cell.replace(cell.indexOf(QLatin1Char('#')), 1, QLatin1Char('?') + QString::number(parameter++));
            sql += (c ? "," : "") + cell.toUtf8();
        }
        sql += ")";
    }
    return sql;
}

// Runs rows in statements of kRowsPerStatement, kRowsPerTransaction to a
// transaction; bindRow(statement, first parameter, row index) binds one.
template<typename Bind>
bool insertAll(Database &db, const char *head, const QStringList &row, int count, int parametersPerRow, Bind bindRow,
               QString *error)
{
    // The 100-row SQL is built once. Only a final short statement needs text of its own.
    const QByteArray full = insertRows(head, row, kRowsPerStatement);
    // count = 45000 runs as transactions of 20000, 20000 and 5000 rows, each committed before the
    // next begins.
    for (int start = 0; start < count; start += kRowsPerTransaction) {
        if (!db.begin(error))
            return false;
        const int end = std::min(count, start + kRowsPerTransaction);
        for (int from = start; from < end; from += kRowsPerStatement) {
            // Within a 250-row transaction the statements carry 100, 100 and 50 rows.
            const int rows = std::min(kRowsPerStatement, end - from);
            // partial is declared before insert in the same loop body, so its text outlives the
            // statement that is given its pointer.
            const QByteArray partial = rows == kRowsPerStatement ? QByteArray() : insertRows(head, row, rows);
            SqlStatement insert(db, rows == kRowsPerStatement ? full.constData() : partial.constData());
            for (int r = 0; r < rows; ++r)
                bindRow(insert, 1 + r * parametersPerRow, from + r);
            // On failure the error is read before the rollback, so the message comes from the
            // failed statement.
            if (!insert.exec()) {
                *error = db.errorMessage();
                db.rollback();
                return false;
            }
        }
        if (!db.commit(error))
            return false;
    }
    return true;
}

} // namespace

bool BenchArchive::fill(Storage &storage, qint64 account, int firstVisit, int visitCount, int firstShot,
                        int shotCount, QString *error) const
{
    const bool postgres = storage.isPostgres();
    // One timestamp for the whole fill, so every row gets the same first_seen_at or uploaded_at.
    const QString now = IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc());
    // The same account and firstVisit reproduce the same rows. Visits draw from this generator
    // before screenshots do, so screenshot text also depends on visitCount.
    QRandomGenerator random(quint32(account * 7919 + firstVisit));
    return storage.withAccount(account, [&](Database &db) {
        QStringList visitRow = {QStringLiteral("#"), QStringLiteral("#"), QStringLiteral("#"), QStringLiteral("#"),
                                QStringLiteral("#"), QStringLiteral("#"), QStringLiteral("#"), QStringLiteral("#"),
                                QStringLiteral("#"), QStringLiteral("#")};
        // On Postgres the search column is computed in the INSERT: title words at weight A and URL
        // words at weight C. Those two extra parameters make 12 per row.
        if (postgres)
            visitRow << QStringLiteral("setweight(to_tsvector('simple', #), 'A') || setweight(to_tsvector('simple', #), 'C')");
        const char *visitHead = postgres
            ? "INSERT INTO visits(device_id, browser, profile_dir, url, title, visit_count, last_visit_at, "
              "first_seen_at, embedding, account_id, search)"
            : "INSERT INTO visits(device_id, browser, profile_dir, url, title, visit_count, last_visit_at, "
              "first_seen_at, embedding, account_id)";
        // Visits go in first; if they fail, no screenshots are written.
        const bool visitsStored = insertAll(
            db, visitHead, visitRow, visitCount, postgres ? 12 : 10,
            [&](SqlStatement &insert, int p, int index) {
                const VisitRecord v = visit(firstVisit + index, random);
                insert.bind(p, QStringLiteral("bench-laptop"));
                insert.bind(p + 1, v.browser);
                insert.bind(p + 2, v.profileDir);
                insert.bind(p + 3, v.url);
                insert.bind(p + 4, v.title);
                insert.bind(p + 5, v.visitCount);
                insert.bind(p + 6, v.lastVisitAt);
                insert.bind(p + 7, now);
                // As uploads store it: titles and URLs both carry searched words.
                insert.bindBlob(p + 8, embeddingToBlob(embedText(v.title + QLatin1Char(' ') + v.url)));
                insert.bind(p + 9, account);
                if (postgres) {
                    insert.bind(p + 10, PostgresSearch::words(v.title));
                    insert.bind(p + 11, PostgresSearch::words(v.url));
                }
            },
            error);
        if (!visitsStored)
            return false;

        QStringList shotRow;
        for (int i = 0; i < 16; ++i)
            shotRow << QStringLiteral("#");
        // The four-weight search expression adds four parameters to the 16 plain ones, making 20
        // per row on Postgres.
        if (postgres)
            shotRow << QStringLiteral("setweight(to_tsvector('simple', #), 'A') || setweight(to_tsvector('simple', #), "
                                      "'B') || setweight(to_tsvector('simple', #), 'C') || "
                                      "setweight(to_tsvector('simple', #), 'D')");
        const char *shotHead = postgres
            ? "INSERT INTO screenshots(sha256, mime_type, byte_size, width, height, source_device, taken_at, "
              "uploaded_at, summary, source_app, ocr_text, topics, urls, embedding, title, account_id, search)"
            : "INSERT INTO screenshots(sha256, mime_type, byte_size, width, height, source_device, taken_at, "
              "uploaded_at, summary, source_app, ocr_text, topics, urls, embedding, title, account_id)";
        // The screenshot insert's result becomes the result of the whole fill.
        return insertAll(
            db, shotHead, shotRow, shotCount, postgres ? 20 : 16,
            [&](SqlStatement &insert, int p, int index) {
                const ScreenshotRecord s = screenshot(firstShot + index, random);
                // The stored title and the Postgres title words both use this chosen title, not
                // the record's own title field.
                const QString title = ScreenshotTitle::choose(s.title, s.ocrText);
                insert.bind(p, s.sha256);
                insert.bind(p + 1, s.mimeType);
                insert.bind(p + 2, s.byteSize);
                insert.bind(p + 3, qint64(s.width));
                insert.bind(p + 4, qint64(s.height));
                insert.bind(p + 5, s.sourceDevice);
                insert.bind(p + 6, s.takenAt);
                insert.bind(p + 7, now);
                insert.bind(p + 8, s.summary);
                // source_app is always NULL for generated screenshots.
                insert.bindNull(p + 9);
                insert.bind(p + 10, s.ocrText);
                insert.bind(p + 11, jsonArray(s.topics));
                insert.bind(p + 12, jsonArray(s.urls));
                insert.bindBlob(p + 13, embeddingToBlob(s.embedding));
                insert.bind(p + 14, title);
                insert.bind(p + 15, account);
                if (postgres) {
                    const auto words
                        = PostgresSearch::screenshotWords(title, s.summary, s.ocrText, s.topics, s.urls);
                    insert.bind(p + 16, words.title);
                    insert.bind(p + 17, words.lead);
                    insert.bind(p + 18, words.topicsAndUrls);
                    insert.bind(p + 19, words.body);
                }
            },
            error);
    });
}
