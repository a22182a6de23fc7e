/*
 * Builds the JSON for the dashboard's first screen of one account: totals, per-device counts, a
 * ranked list of sources, and the first page of the newest screenshots and of the newest visits.
 * run issues its own count and grouping queries, then reuses screenshotPage and visitPage for the
 * lists, so the first screen and later pages share one ordering. Every query is bound to the
 * account. Each failure is folded into one flag, and a failed read still returns whatever was
 * gathered, with an "error" member added.
 */
#include "dashboard/ArchiveOverview.h"

#include "storage/ArchiveBackend.h"
#include "storage/db/Database.h"
#include "storage/tables/ArchiveTables.h"
#include "storage/tables/ScreenshotTable.h"

#include <QJsonArray>
#include <QMap>
#include <QUrl>
#include <algorithm>

namespace ArchiveOverview {
namespace {

// Null columns become JSON null, so the page can tell "unknown" from "".
QJsonValue textOrNull(const SqlStatement &row, int column)
{
    // Only NULL becomes null; an empty text stays "", so the two remain distinct.
    return row.isNull(column) ? QJsonValue() : QJsonValue(row.text(column));
}

bool failed(const SqlStatement &statement)
{
    // True when the statement could not be prepared or a step reported an error; a query that
    // simply ran out of rows is not a failure.
    return !statement.isValid() || statement.failed();
}

// One page of rows: the page's items and whether older ones follow. One row
// past the page is read to know that.
template<typename Row>
QJsonObject page(Database &db, qint64 account, const char *sql, int pageIndex, int pageSize, Row row)
{
    // A negative index reads page 0 and one above kMaxPage reads kMaxPage, so the offset stays
    // bounded; the clamped index, not the requested one, is echoed back as "page".
    const int index = std::clamp(pageIndex, 0, kMaxPage);
    SqlStatement query(db, sql);
    // The LIMIT is one more than the page: with 8 per page, page 2 binds LIMIT 9 and OFFSET 16,
    // and a ninth row only sets "more" and is never sent.
    query.bind(1, qint64(pageSize) + 1);
    query.bind(2, qint64(index) * pageSize);
    query.bind(3, account);
    QJsonArray items;
    bool more = false;
    while (query.next()) {
        if (items.size() == pageSize) {
            more = true;
            break;
        }
        items.append(row(query));
    }
    QJsonObject answer{{QStringLiteral("items"), items},
                       {QStringLiteral("page"), index},
                       {QStringLiteral("page_size"), pageSize},
                       {QStringLiteral("more"), more}};
    // Checked after the loop, so rows read before a failing step are still returned next to the
    // error message.
    if (failed(query))
        answer.insert(QStringLiteral("error"), QStringLiteral("cannot read the archive: ") + db.errorMessage());
    return answer;
}

} // namespace

QString siteOf(const QString &address)
{
    QString host = QUrl::fromUserInput(address).host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    // Text with no host is returned unchanged rather than emptied.
    return host.isEmpty() ? address : host;
}

QJsonObject screenshotPage(Database &db, qint64 account, int pageIndex)
{
    // The id tiebreak makes the order total, so items with the same time neither repeat nor vanish
    // between consecutive pages; an item without taken_at sorts by its upload time.
    return page(db, account, R"SQL(
        SELECT id, summary, source_app, source_device, taken_at, uploaded_at, width, height, title
        FROM screenshots WHERE account_id = ?3 ORDER BY coalesce(taken_at, uploaded_at) DESC, id DESC LIMIT ?1 OFFSET ?2)SQL",
                pageIndex, kScreenshotsPerPage, [](const SqlStatement &row) {
                    return QJsonObject{
                        {QStringLiteral("id"), row.int64(0)},
                        {QStringLiteral("summary"), textOrNull(row, 1)},
                        {QStringLiteral("source_app"), textOrNull(row, 2)},
                        {QStringLiteral("source_device"), textOrNull(row, 3)},
                        {QStringLiteral("taken_at"), textOrNull(row, 4)},
                        {QStringLiteral("uploaded_at"), row.text(5)},
                        {QStringLiteral("width"), row.int64(6)},
                        {QStringLiteral("height"), row.int64(7)},
                        {QStringLiteral("title"), textOrNull(row, 8)},
                    };
                });
}

QJsonObject visitPage(Database &db, qint64 account, int pageIndex)
{
    // The LEFT JOIN keeps visits whose profile is not on record, and their profile shows as the
    // raw profile_dir; the id tiebreak keeps page boundaries stable for equal last_visit_at.
    return page(db, account, R"SQL(
        SELECT v.id, v.title, v.url, v.browser, coalesce(p.display_name, v.profile_dir), v.device_id, v.last_visit_at,
               v.visit_count
        FROM visits v LEFT JOIN browser_profiles p
          ON p.account_id = v.account_id AND p.device_id = v.device_id AND p.browser = v.browser
         AND p.profile_dir = v.profile_dir
        WHERE v.account_id = ?3
        ORDER BY v.last_visit_at DESC, v.id DESC LIMIT ?1 OFFSET ?2)SQL",
                pageIndex, kVisitsPerPage, [](const SqlStatement &row) {
                    return QJsonObject{
                        {QStringLiteral("id"), row.int64(0)},           {QStringLiteral("title"), textOrNull(row, 1)},
                        {QStringLiteral("url"), row.text(2)},           {QStringLiteral("browser"), row.text(3)},
                        {QStringLiteral("profile"), row.text(4)},       {QStringLiteral("device"), row.text(5)},
                        {QStringLiteral("last_visit_at"), row.text(6)}, {QStringLiteral("visit_count"), row.int64(7)},
                    };
                });
}

QJsonObject run(Database &db, qint64 account)
{
    // And-ed with each statement's outcome, so one failure anywhere marks the whole answer with an
    // error while the rest is still sent.
    bool ok = true;

    SqlStatement counts(db, R"SQL(
        SELECT (SELECT count(*) FROM screenshots WHERE account_id = ?1),
               (SELECT count(*) FROM visits WHERE account_id = ?1),
               (SELECT count(*) FROM browser_profiles WHERE account_id = ?1))SQL");
    counts.bind(1, account);
    QJsonObject countObject;
    // One row with three scalar subqueries; without it countObject lacks these three totals but
    // still gets "devices" below.
    if (counts.next()) {
        countObject.insert(QStringLiteral("screenshots"), counts.int64(0));
        countObject.insert(QStringLiteral("visits"), counts.int64(1));
        countObject.insert(QStringLiteral("browser_profiles"), counts.int64(2));
    }
    ok = ok && !failed(counts);

    // Screenshots carry the device label the client sends, visits and profile
    // reports the same label as device_id: one device, three tables.
    struct DeviceCounts
    {
        qint64 screenshots = 0, visits = 0, profiles = 0;
    };
    // QMap keeps the labels sorted, so the devices array comes out in label order; a label missing
    // from a table keeps 0 for it.
    QMap<QString, DeviceCounts> devices;
    SqlStatement perDevice(db, R"SQL(
        SELECT source_device, count(*) FROM screenshots
        WHERE account_id = ?1 AND source_device IS NOT NULL AND source_device != ''
        GROUP BY source_device)SQL");
    perDevice.bind(1, account);
    while (perDevice.next())
        devices[perDevice.text(0)].screenshots = perDevice.int64(1);
    ok = ok && !failed(perDevice);
    // Visits and profiles are grouped without the null-or-empty filter used for screenshots, so a
    // blank device_id there is kept as a device named "".
    SqlStatement visitDevices(db, "SELECT device_id, count(*) FROM visits WHERE account_id = ?1 GROUP BY device_id");
    visitDevices.bind(1, account);
    while (visitDevices.next())
        devices[visitDevices.text(0)].visits = visitDevices.int64(1);
    ok = ok && !failed(visitDevices);
    SqlStatement profileDevices(db,
                                "SELECT device_id, count(*) FROM browser_profiles WHERE account_id = ?1 GROUP BY device_id");
    profileDevices.bind(1, account);
    while (profileDevices.next())
        devices[profileDevices.text(0)].profiles = profileDevices.int64(1);
    ok = ok && !failed(profileDevices);

    QJsonArray deviceArray;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        deviceArray.append(QJsonObject{{QStringLiteral("device"), it.key()},
                                       {QStringLiteral("screenshots"), it->screenshots},
                                       {QStringLiteral("visits"), it->visits},
                                       {QStringLiteral("browser_profiles"), it->profiles}});
    }
    // Distinct labels seen in any of the three tables, not rows.
    countObject.insert(QStringLiteral("devices"), qint64(devices.size()));

    QJsonArray sources;
    // A screenshot's source is the app it shows; where the app was not
    // recognised, the site whose address it shows; else it has none (null).
    SqlStatement apps(db, ArchiveBackend::tables(db).screenshots().sourcesSql());
    apps.bind(1, account);
    QMap<QPair<QString, QString>, qint64> screenshotSources;
    while (apps.next()) {
        QString name = apps.text(1);
        // Every row with no name is filed as an unknown "app" whatever kind it reported, so all
        // unknown sources collapse into one entry.
        const QString kind = name.isEmpty() ? QStringLiteral("app") : apps.text(0);
        if (kind == QLatin1String("site"))
            name = siteOf(name);
        screenshotSources[{kind, name}] += apps.int64(2);
    }
    ok = ok && !failed(apps);
    QList<QPair<QPair<QString, QString>, qint64>> ordered;
    for (auto it = screenshotSources.cbegin(); it != screenshotSources.cend(); ++it)
        ordered.append({it.key(), it.value()});
    // Most first; the unknown ones last, whatever their number.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
        if (a.first.second.isEmpty() != b.first.second.isEmpty())
            return b.first.second.isEmpty();
        return a.second > b.second;
    });
    for (const auto &entry : std::as_const(ordered)) {
        sources.append(QJsonObject{
            {QStringLiteral("kind"), entry.first.first},
            {QStringLiteral("name"), entry.first.second.isEmpty() ? QJsonValue() : QJsonValue(entry.first.second)},
            {QStringLiteral("count"), entry.second}});
    }
    // Browsers are appended after all screenshot sources, ordered by the SQL itself: most visits
    // first, then by name.
    SqlStatement browsers(db,
                          "SELECT browser, count(*) FROM visits WHERE account_id = ?1 GROUP BY browser "
                          "ORDER BY count(*) DESC, browser");
    browsers.bind(1, account);
    while (browsers.next()) {
        sources.append(QJsonObject{{QStringLiteral("kind"), QStringLiteral("browser")},
                                   {QStringLiteral("name"), browsers.text(0)},
                                   {QStringLiteral("count"), browsers.int64(1)}});
    }
    ok = ok && !failed(browsers);

    // The first pages come from the paging functions, so "screenshots_more" means the same as
    // "more" from a later page request.
    const QJsonObject screenshots = screenshotPage(db, account, 0);
    const QJsonObject visits = visitPage(db, account, 0);
    ok = ok && !screenshots.contains(QStringLiteral("error")) && !visits.contains(QStringLiteral("error"));

    QJsonObject answer{
        {QStringLiteral("counts"), countObject},
        {QStringLiteral("devices"), deviceArray},
        {QStringLiteral("sources"), sources},
        {QStringLiteral("screenshots"), screenshots.value(QStringLiteral("items"))},
        {QStringLiteral("screenshots_more"), screenshots.value(QStringLiteral("more"))},
        {QStringLiteral("visits"), visits.value(QStringLiteral("items"))},
        {QStringLiteral("visits_more"), visits.value(QStringLiteral("more"))},
    };
    if (!ok)
        answer.insert(QStringLiteral("error"), QStringLiteral("cannot read the archive: ") + db.errorMessage());
    return answer;
}

} // namespace ArchiveOverview
