/*
 * Answers the dashboard's calendar: acceptable checks a requested span and shift, and run counts
 * one account's screenshots and visits per hour in that span, adding the account's first and last
 * archived instants. addHours runs one table's grouped hour query and merges its rows into a
 * single map keyed by hour text, with screenshots in first and visits in second. The map's keys
 * then turn back into epoch seconds for the answer.
 */
#include "dashboard/ArchiveCalendar.h"

#include "core/common/IsoDate.h"
#include "storage/ArchiveBackend.h"
#include "storage/db/Database.h"
#include "storage/tables/ArchiveTables.h"
#include "storage/tables/ScreenshotTable.h"
#include "storage/tables/VisitTable.h"

#include <QJsonArray>
#include <QMap>
#include <QTimeZone>

namespace ArchiveCalendar {
namespace {

// Adds up one table's hours: "YYYY-MM-DDTHH" -> (screenshots, visits).
bool addHours(Database &db, const char *sql, qint64 account, const QString &from, const QString &to, int shift,
              bool screenshots, QMap<QString, QPair<qint64, qint64>> *hours)
{
    SqlStatement query(db, sql);
    query.bind(1, account);
    query.bind(2, from);
    query.bind(3, to);
    query.bind(4, qint64(shift));
    // A key new to the map starts at (0, 0), so an hour with only visits shows 0 screenshots.
    while (query.next())
        (screenshots ? (*hours)[query.text(0)].first : (*hours)[query.text(0)].second) += query.int64(1);
    // Gives false when the statement is invalid or reports failure; rows read before that stay
    // counted.
    return query.isValid() && !query.failed();
}

std::optional<QDateTime> edge(Database &db, qint64 account, const char *aggregate)
{
    // The aggregate, min or max, is applied within each table and again over both, skipping NULLs;
    // a screenshot without taken_at counts by uploaded_at.
    const QByteArray sql = QStringLiteral(R"SQL(
        SELECT %1(at) FROM (
          SELECT %1(coalesce(taken_at, uploaded_at)) AS at FROM screenshots WHERE account_id = ?1
          UNION ALL
          SELECT %1(last_visit_at) FROM visits WHERE account_id = ?1
        ) edges)SQL")
                               .arg(QLatin1String(aggregate))
                               .toUtf8();
    SqlStatement query(db, sql.constData());
    query.bind(1, account);
    if (!query.next() || query.isNull(0))
        return std::nullopt;
    return IsoDate::parseInternet(query.text(0));
}

QJsonValue instantOrNull(const std::optional<QDateTime> &at)
{
    return at ? QJsonValue(IsoDate::formatWholeSeconds(*at)) : QJsonValue();
}

} // namespace

bool acceptable(const QDateTime &from, const QDateTime &to, int shiftMinutes, QString *error)
{
    if (!from.isValid() || !to.isValid()) {
        *error = QStringLiteral("\"from\" and \"to\" must be date-times with a time zone, such as 2026-12-01T00:00:00Z");
        return false;
    }
    if (from >= to) {
        *error = QStringLiteral("\"to\" must be after \"from\"");
        return false;
    }
    // daysTo counts calendar days between the two, not 24-hour periods.
    if (from.daysTo(to) > kMaxSpanDays) {
        *error = QStringLiteral("the calendar covers at most %1 days at a time").arg(kMaxSpanDays);
        return false;
    }
    // For example, an offset of +05:30 gives shift 30.
    if (shiftMinutes < 0 || shiftMinutes > 59) {
        *error = QStringLiteral("\"shift\" must be the minutes past the hour of the time zone's offset, 0 to 59");
        return false;
    }
    return true;
}

QJsonObject run(Database &db, qint64 account, const QDateTime &from, const QDateTime &to, int shiftMinutes)
{
    // One grouped query per table. Screenshots keep whole seconds and
    // visits milliseconds: each is compared with bounds in its own form.
    const ArchiveTables &tables = ArchiveBackend::tables(db);
    QMap<QString, QPair<qint64, qint64>> counts;
    // && skips the visits query once the screenshots query has failed.
    const bool ok = addHours(db, tables.screenshots().capturedHoursSql(), account, IsoDate::formatWholeSeconds(from),
                             IsoDate::formatWholeSeconds(to), shiftMinutes, true, &counts)
        && addHours(db, tables.visits().visitedHoursSql(), account, IsoDate::formatMilliseconds(from),
                    IsoDate::formatMilliseconds(to), shiftMinutes, false, &counts);
    QJsonArray hours;
    // QMap keeps its keys sorted, and fixed-width hour keys sort in time order, so hours come out
    // oldest first.
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        // The shifted hour back to the instant it began.
        QDateTime hour = QDateTime::fromString(it.key(), QStringLiteral("yyyy-MM-ddTHH"));
        if (!hour.isValid())
            continue;
        hour.setTimeSpec(Qt::UTC);
        // Shift 30 and a key for hour 10 give 10:00 UTC minus 30 minutes, 09:30 UTC that day, as
        // epoch seconds; each entry is [start, screenshots, visits].
        hours.append(QJsonArray{hour.addSecs(-60 * qint64(shiftMinutes)).toSecsSinceEpoch(), it->first, it->second});
    }
    QJsonObject answer{
        {QStringLiteral("from"), IsoDate::formatWholeSeconds(from)},
        {QStringLiteral("to"), IsoDate::formatWholeSeconds(to)},
        {QStringLiteral("shift"), shiftMinutes},
        {QStringLiteral("hours"), hours},
        {QStringLiteral("first"), instantOrNull(edge(db, account, "min"))},
        {QStringLiteral("last"), instantOrNull(edge(db, account, "max"))},
    };
    // A failed count still returns what was read, with the error added.
    if (!ok)
        answer.insert(QStringLiteral("error"), QStringLiteral("cannot read the archive: ") + db.errorMessage());
    return answer;
}

} // namespace ArchiveCalendar
