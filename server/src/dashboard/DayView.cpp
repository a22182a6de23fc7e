/*
 * Answers one day, or any span up to kMaxSpanSeconds, of one account's screenshots and visits.
 * acceptable checks the span, and run then reads it twice. A first query scans the whole span's
 * times and addresses to count items per hour since start and per site. A second query returns one
 * ordered page of full items. Both use the same half-open bounds, written per table by Bounds, so
 * totals, hours, sites and pages describe the same items.
 */
#include "dashboard/DayView.h"

#include "core/common/IsoDate.h"
#include "dashboard/ArchiveOverview.h"
#include "storage/db/Database.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QUrl>
#include <algorithm>

namespace DayView {
namespace {

struct Counts
{
    qint64 screenshots = 0;
    qint64 visits = 0;
};

void count(Counts &counts, bool screenshot)
{
    ++(screenshot ? counts.screenshots : counts.visits);
}

QString firstUrl(const QString &urlsJson)
{
    // A screenshot's urls column is a JSON array; text that is not one yields an empty array and
    // so no URL.
    const QJsonArray urls = QJsonDocument::fromJson(urlsJson.toUtf8()).array();
    return urls.isEmpty() ? QString() : urls.first().toString();
}

// Only an address with a host names a site: "javascript:…" or a local
// file does not.
QString siteOf(const QString &url)
{
    // Unlike ArchiveOverview::siteOf, plain QUrl does not guess a scheme, so bare text such as
    // "notes" has no host and no site.
    return QUrl(url).host().isEmpty() ? QString() : ArchiveOverview::siteOf(url);
}

QJsonValue textOrNull(const SqlStatement &row, int column)
{
    // Here an empty text is null too, unlike the overview's version, so the page gets null for
    // both.
    return row.isNull(column) || row.text(column).isEmpty() ? QJsonValue() : QJsonValue(row.text(column));
}

// Screenshots keep whole seconds and visits milliseconds: each table is
// compared with bounds written as it writes its own times, so an item at
// the very start of the day is not taken for the day before.
struct Bounds
{
    QString screenshotStart, screenshotEnd, visitStart, visitEnd;
};

Bounds boundsOf(const QDateTime &start, const QDateTime &end)
{
    return {IsoDate::formatWholeSeconds(start), IsoDate::formatWholeSeconds(end), IsoDate::formatMilliseconds(start),
            IsoDate::formatMilliseconds(end)};
}

// Both day queries number their parameters alike, ?1 the account and ?2 to ?5 the bounds; the item
// query adds ?6 and ?7 for paging.
void bindBounds(SqlStatement &query, qint64 account, const Bounds &bounds)
{
    query.bind(1, account);
    query.bind(2, bounds.screenshotStart);
    query.bind(3, bounds.screenshotEnd);
    query.bind(4, bounds.visitStart);
    query.bind(5, bounds.visitEnd);
}

bool failed(const SqlStatement &statement)
{
    return !statement.isValid() || statement.failed();
}

} // namespace

bool acceptable(const QDateTime &start, const QDateTime &end, QString *error)
{
    if (!start.isValid() || !end.isValid()) {
        *error = QStringLiteral("\"start\" and \"end\" must be date-times with a time zone, such as 2026-12-15T00:00:00+01:00");
        return false;
    }
    // Seconds between the two instants, so the ends may carry different offsets: 00:00+01:00 to
    // 00:00+02:00 the next day is 23 hours.
    const qint64 span = start.secsTo(end);
    if (span <= 0) {
        *error = QStringLiteral("\"end\" must be after \"start\"");
        return false;
    }
    if (span > kMaxSpanSeconds) {
        *error = QStringLiteral("a day view covers at most %1 hours").arg(kMaxSpanSeconds / 3600);
        return false;
    }
    return true;
}

QJsonObject run(Database &db, qint64 account, const QDateTime &start, const QDateTime &end, int page)
{
    const Bounds bounds = boundsOf(start, end);
    // Clamped like the overview's pages; the answer echoes the clamped index.
    const int index = std::clamp(page, 0, kMaxPage);

    // The whole day in its small columns first: the hours and sites
    // describe all of it, whichever page of items is asked for.
    SqlStatement all(db, R"SQL(
        SELECT 1, coalesce(taken_at, uploaded_at), urls FROM screenshots
        WHERE account_id = ?1 AND coalesce(taken_at, uploaded_at) >= ?2 AND coalesce(taken_at, uploaded_at) < ?3
        UNION ALL
        SELECT 0, last_visit_at, url FROM visits
        WHERE account_id = ?1 AND last_visit_at >= ?4 AND last_visit_at < ?5)SQL");
    bindBounds(all, account, bounds);
    Counts total;
    QMap<qint64, Counts> hours;
    QHash<QString, Counts> sites;
    while (all.next()) {
        const bool screenshot = all.int64(0) == 1;
        count(total, screenshot);
        // A time that does not parse still counts in the totals but in no hour. Hours are elapsed
        // time from start, not clock hours: an item 9,000 seconds after start falls in hour 2, and
        // anything before start would fall in hour 0.
        if (const auto at = IsoDate::parseInternet(all.text(1)))
            count(hours[std::max<qint64>(0, start.secsTo(*at)) / 3600], screenshot);
        // Screenshots take the first of their URLs, visits their own URL; an address without a
        // host adds to no site.
        const QString site = siteOf(screenshot ? firstUrl(all.text(2)) : all.text(2));
        if (!site.isEmpty())
            count(sites[site], screenshot);
    }

    // Ordered by the second (the tables write different fractions), then
    // screenshots before visits and by id, so pages never overlap.
    SqlStatement items(db, R"SQL(
        SELECT kind, id, at, title, url, source, device FROM (
          SELECT 'screenshot' AS kind, id, coalesce(taken_at, uploaded_at) AS at,
                 coalesce(nullif(title, ''), summary) AS title, urls AS url, source_app AS source,
                 source_device AS device
          FROM screenshots
          WHERE account_id = ?1 AND coalesce(taken_at, uploaded_at) >= ?2 AND coalesce(taken_at, uploaded_at) < ?3
          UNION ALL
          SELECT 'visit', id, last_visit_at, title, url, browser, device_id
          FROM visits WHERE account_id = ?1 AND last_visit_at >= ?4 AND last_visit_at < ?5
        ) day
        ORDER BY substr(at, 1, 19), kind, id LIMIT ?6 OFFSET ?7)SQL");
    bindBounds(items, account, bounds);
    // One row past the page is read only to set "more": for page 1, OFFSET is kPageSize and LIMIT
    // is kPageSize + 1.
    items.bind(6, qint64(kPageSize) + 1);
    items.bind(7, qint64(index) * kPageSize);
    QJsonArray itemArray;
    bool more = false;
    while (items.next()) {
        if (itemArray.size() == kPageSize) {
            more = true;
            break;
        }
        const bool screenshot = items.text(0) == QLatin1String("screenshot");
        const QString url = screenshot ? firstUrl(items.text(4)) : items.text(4);
        const QString site = siteOf(url);
        itemArray.append(QJsonObject{
            {QStringLiteral("kind"), items.text(0)},
            {QStringLiteral("id"), items.int64(1)},
            {QStringLiteral("at"), items.text(2)},
            {QStringLiteral("title"), textOrNull(items, 3)},
            {QStringLiteral("url"), url.isEmpty() ? QJsonValue() : QJsonValue(url)},
            {QStringLiteral("site"), site.isEmpty() ? QJsonValue() : QJsonValue(site)},
            {QStringLiteral("source"), textOrNull(items, 5)},
            {QStringLiteral("device"), textOrNull(items, 6)},
        });
    }

    QJsonArray hourArray;
    // QMap yields hour keys in ascending order, and only hours with at least one item appear; each
    // start is the day's start plus whole hours.
    for (auto it = hours.cbegin(); it != hours.cend(); ++it) {
        hourArray.append(QJsonObject{{QStringLiteral("start"), IsoDate::formatWholeSeconds(start.addSecs(it.key() * 3600))},
                                     {QStringLiteral("screenshots"), it->screenshots},
                                     {QStringLiteral("visits"), it->visits}});
    }
    QList<QPair<QString, Counts>> ranked;
    for (auto it = sites.cbegin(); it != sites.cend(); ++it)
        ranked.append({it.key(), it.value()});
    // Most items first, ties by site name, so the list is the same from one request to the next;
    // only the first kMaxSites are sent.
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) {
        const qint64 left = a.second.screenshots + a.second.visits;
        const qint64 right = b.second.screenshots + b.second.visits;
        return left != right ? left > right : a.first < b.first;
    });
    QJsonArray siteArray;
    for (const auto &[site, counts] : std::as_const(ranked)) {
        if (siteArray.size() == kMaxSites)
            break;
        siteArray.append(QJsonObject{{QStringLiteral("site"), site},
                                     {QStringLiteral("screenshots"), counts.screenshots},
                                     {QStringLiteral("visits"), counts.visits}});
    }

    QJsonObject answer{
        {QStringLiteral("start"), IsoDate::formatWholeSeconds(start)},
        {QStringLiteral("end"), IsoDate::formatWholeSeconds(end)},
        {QStringLiteral("page"), index},
        {QStringLiteral("page_size"), kPageSize},
        {QStringLiteral("more"), more},
        {QStringLiteral("counts"),
         QJsonObject{{QStringLiteral("screenshots"), total.screenshots}, {QStringLiteral("visits"), total.visits}}},
        {QStringLiteral("hours"), hourArray},
        {QStringLiteral("sites"), siteArray},
        {QStringLiteral("items"), itemArray},
    };
    // A failure of either query adds the error but keeps whatever both gathered.
    if (failed(all) || failed(items))
        answer.insert(QStringLiteral("error"), QStringLiteral("cannot read the archive: ") + db.errorMessage());
    return answer;
}

} // namespace DayView
