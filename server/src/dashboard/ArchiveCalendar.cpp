#include "dashboard/ArchiveCalendar.h"

#include "core/common/IsoDate.h"
#include "storage/db/Database.h"

#include <QJsonArray>
#include <QTimeZone>

namespace ArchiveCalendar {
namespace {

// The hour of a stored time, moved by ?6 minutes, as "YYYY-MM-DDTHH".
QString hourOf(const Database &db, const char *column)
{
    const QString name = QLatin1String(column);
    if (db.isPostgres()) {
        return QStringLiteral("to_char(date_trunc('hour', (%1::timestamptz AT TIME ZONE 'UTC') "
                              "+ make_interval(mins => CAST(?6 AS integer))), 'YYYY-MM-DD\"T\"HH24')")
            .arg(name);
    }
    // Whole-hour zones are by far the most common: their hour is the text's
    // own first 13 characters, with no date arithmetic per row.
    return QStringLiteral("CASE WHEN ?6 = 0 THEN substr(%1, 1, 13) "
                          "ELSE strftime('%Y-%m-%dT%H', %1, ?6 || ' minutes') END")
        .arg(name);
}

std::optional<QDateTime> edge(Database &db, qint64 account, const char *aggregate)
{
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
    if (from.daysTo(to) > kMaxSpanDays) {
        *error = QStringLiteral("the calendar covers at most %1 days at a time").arg(kMaxSpanDays);
        return false;
    }
    if (shiftMinutes < 0 || shiftMinutes > 59) {
        *error = QStringLiteral("\"shift\" must be the minutes past the hour of the time zone's offset, 0 to 59");
        return false;
    }
    return true;
}

QJsonObject run(Database &db, qint64 account, const QDateTime &from, const QDateTime &to, int shiftMinutes)
{
    const QString sql = QStringLiteral(R"SQL(
        SELECT hour, sum(shots), sum(seen) FROM (
          SELECT %1 AS hour, 1 AS shots, 0 AS seen FROM screenshots
          WHERE account_id = ?1 AND coalesce(taken_at, uploaded_at) >= ?2 AND coalesce(taken_at, uploaded_at) < ?3
          UNION ALL
          SELECT %2, 0, 1 FROM visits WHERE account_id = ?1 AND last_visit_at >= ?4 AND last_visit_at < ?5
        ) kept
        GROUP BY hour ORDER BY hour)SQL")
                            .arg(hourOf(db, "coalesce(taken_at, uploaded_at)"), hourOf(db, "last_visit_at"));
    const QByteArray sqlText = sql.toUtf8();
    SqlStatement query(db, sqlText.constData());
    query.bind(1, account);
    // Screenshots keep whole seconds and visits milliseconds: each is
    // compared with bounds in its own form.
    query.bind(2, IsoDate::formatWholeSeconds(from));
    query.bind(3, IsoDate::formatWholeSeconds(to));
    query.bind(4, IsoDate::formatMilliseconds(from));
    query.bind(5, IsoDate::formatMilliseconds(to));
    query.bind(6, qint64(shiftMinutes));
    QJsonArray hours;
    while (query.next()) {
        // The shifted hour back to the instant it began.
        QDateTime hour = QDateTime::fromString(query.text(0), QStringLiteral("yyyy-MM-ddTHH"));
        if (!hour.isValid())
            continue;
        hour.setTimeSpec(Qt::UTC);
        hours.append(QJsonArray{hour.addSecs(-60 * qint64(shiftMinutes)).toSecsSinceEpoch(), query.int64(1),
                                query.int64(2)});
    }
    const bool ok = query.isValid() && !query.failed();
    QJsonObject answer{
        {QStringLiteral("from"), IsoDate::formatWholeSeconds(from)},
        {QStringLiteral("to"), IsoDate::formatWholeSeconds(to)},
        {QStringLiteral("shift"), shiftMinutes},
        {QStringLiteral("hours"), hours},
        {QStringLiteral("first"), instantOrNull(edge(db, account, "min"))},
        {QStringLiteral("last"), instantOrNull(edge(db, account, "max"))},
    };
    if (!ok)
        answer.insert(QStringLiteral("error"), QStringLiteral("cannot read the archive: ") + db.errorMessage());
    return answer;
}

} // namespace ArchiveCalendar
