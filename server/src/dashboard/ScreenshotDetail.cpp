/*
 * Builds the detail answer for one screenshot in three stages. run reads the screenshot's own row,
 * pageScreenshots and pageVisits gather other records of the same page, and RelatedMemories::of
 * adds memories on a similar subject. Both page lookups work from the screenshot's page keys,
 * derived from its read addresses by PageKey. Each adds a kind:id entry to the shared shown set
 * for every item it returns, and run passes that set to RelatedMemories as skip. The page lookups
 * must therefore run first, so that no item appears twice.
 */
#include "dashboard/ScreenshotDetail.h"

#include "dashboard/RelatedMemories.h"
#include "storage/db/Database.h"
#include "storage/PageTitles.h"
#include "storage/search/PageKey.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrl>

namespace ScreenshotDetail {
namespace {

// How many of the newest of each kind are looked through for the page's
// own: enough for months of one page, bounded for a large archive.
constexpr int kPageCandidates = 5000;

QJsonValue textOrNull(const SqlStatement &row, int column)
{
    // A NULL column becomes JSON null, while an empty string stays an empty string.
    return row.isNull(column) ? QJsonValue() : QJsonValue(row.text(column));
}

QJsonArray jsonArray(const QString &text)
{
    // Stored text that is not a JSON array gives an empty array.
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

QSet<QString> pageKeys(const QJsonArray &urls)
{
    QSet<QString> keys;
    for (const QJsonValue &url : urls) {
        // Empty addresses are skipped, so a screenshot with no readable address has no keys and
        // can match others only by title.
        if (!url.toString().isEmpty())
            keys.insert(PageKey::of(url.toString()));
    }
    return keys;
}

QJsonArray pageScreenshots(Database &db, qint64 account, qint64 id, const QString &title, const QSet<QString> &keys,
                           QSet<QString> *shown)
{
    SqlStatement query(db, R"SQL(
        SELECT id, title, coalesce(taken_at, uploaded_at) AS at, urls FROM screenshots
        WHERE account_id = ?1 AND id != ?2 ORDER BY at DESC, id DESC LIMIT ?3)SQL");
    query.bind(1, account);
    query.bind(2, id);
    query.bind(3, qint64(kPageCandidates));
    QJsonArray answer;
    // Candidates come newest first, so the kMaxPageItems kept are the newest matches among the
    // newest kPageCandidates screenshots.
    while (query.next() && answer.size() < kMaxPageItems) {
        const QSet<QString> theirs = pageKeys(jsonArray(query.text(3)));
        const bool sameAddress = keys.intersects(theirs);
        // Two pages titled "Introduction" on different sites are not one page.
        const bool addressesDiffer = !keys.isEmpty() && !theirs.isEmpty() && !sameAddress;
        const bool sameTitle = !title.isEmpty() && query.text(1) == title;
        // Example: this screenshot read address a. Another with the same title and no addresses is
        // kept, one with the same title that read only b is left out, and one that read a is kept
        // whatever its title.
        if (!sameAddress && !(sameTitle && !addressesDiffer))
            continue;
        // Recorded so RelatedMemories does not offer this screenshot again as a neighbour.
        shown->insert(QStringLiteral("screenshot:") + QString::number(query.int64(0)));
        answer.append(QJsonObject{{QStringLiteral("id"), query.int64(0)},
                                  {QStringLiteral("title"), textOrNull(query, 1)},
                                  {QStringLiteral("date"), query.text(2)}});
    }
    return answer;
}

QJsonArray pageVisits(Database &db, qint64 account, const QSet<QString> &keys, QSet<QString> *shown)
{
    QSet<QString> hosts;
    for (const QString &key : keys) {
        // Page keys are parsed as URLs here; a key without a host adds no search.
        const QString host = QUrl(key).host();
        if (!host.isEmpty())
            hosts.insert(host);
    }
    QJsonArray answer;
    QSet<qint64> seen;
    for (const QString &host : std::as_const(hosts)) {
        // The host narrows the candidates in the database; the page key
        // decides.
        SqlStatement query(db, R"SQL(
            SELECT id, title, url, last_visit_at, visit_count, browser FROM visits
            WHERE account_id = ?1 AND lower(url) LIKE ?2 ESCAPE '!' ORDER BY last_visit_at DESC, id DESC LIMIT ?3)SQL");
        query.bind(1, account);
        query.bind(2, PageTitles::hostPattern(host));
        query.bind(3, qint64(kPageCandidates));
        while (query.next() && answer.size() < kMaxPageItems) {
            // A visit can match the patterns of more than one host, and seen keeps it from being
            // listed twice; the kMaxPageItems limit counts across all hosts together.
            if (!keys.contains(PageKey::of(query.text(2))) || seen.contains(query.int64(0)))
                continue;
            seen.insert(query.int64(0));
            shown->insert(QStringLiteral("visit:") + QString::number(query.int64(0)));
            answer.append(QJsonObject{{QStringLiteral("id"), query.int64(0)},
                                      {QStringLiteral("title"), textOrNull(query, 1)},
                                      {QStringLiteral("url"), query.text(2)},
                                      {QStringLiteral("date"), query.text(3)},
                                      {QStringLiteral("visit_count"), query.int64(4)},
                                      {QStringLiteral("browser"), query.text(5)}});
        }
    }
    return answer;
}

} // namespace

QJsonObject run(Database &db, qint64 account, qint64 id)
{
    SqlStatement row(db, R"SQL(
        SELECT id, title, summary, ocr_text, topics, urls, source_app, source_device, taken_at, uploaded_at, width,
               height
        FROM screenshots WHERE id = ?1 AND account_id = ?2)SQL");
    row.bind(1, id);
    row.bind(2, account);
    if (!row.next()) {
        // A query that could not run counts as a read failure; only a query that ran and found no
        // row for this id and account is reported as missing.
        const bool failed = !row.isValid() || row.failed();
        return {{QStringLiteral("error"),
                 failed ? QStringLiteral("cannot read the archive: ") + db.errorMessage()
                        : QStringLiteral("no such screenshot")},
                {QStringLiteral("missing"), !failed}};
    }
    const QJsonArray urls = jsonArray(row.text(5));
    const QSet<QString> keys = pageKeys(urls);
    QSet<QString> shown;
    const QJsonArray screenshots = pageScreenshots(db, account, id, row.text(1), keys, &shown);
    const QJsonArray visits = pageVisits(db, account, keys, &shown);
    return QJsonObject{
        {QStringLiteral("id"), row.int64(0)},
        {QStringLiteral("title"), textOrNull(row, 1)},
        {QStringLiteral("summary"), textOrNull(row, 2)},
        {QStringLiteral("text"), textOrNull(row, 3)},
        {QStringLiteral("topics"), jsonArray(row.text(4))},
        {QStringLiteral("urls"), urls},
        {QStringLiteral("source_app"), textOrNull(row, 6)},
        {QStringLiteral("source_device"), textOrNull(row, 7)},
        {QStringLiteral("taken_at"), textOrNull(row, 8)},
        {QStringLiteral("uploaded_at"), row.text(9)},
        {QStringLiteral("width"), row.int64(10)},
        {QStringLiteral("height"), row.int64(11)},
        {QStringLiteral("page"),
         QJsonObject{{QStringLiteral("screenshots"), screenshots}, {QStringLiteral("visits"), visits}}},
        {QStringLiteral("neighbours"), RelatedMemories::of(db, account, id, kNeighbours, shown)},
    };
}

} // namespace ScreenshotDetail
