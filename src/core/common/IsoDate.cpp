/*
 * Formats dates as UTC text and parses three levels of strictness, each giving back a UTC
 * QDateTime. Formatting converts first, so 10:15 at +01:00 is written as 09:15:00Z. The two strict
 * parsers share parseWith and differ only in their pattern; parseRfc3339 handles fractions and
 * offsets itself.
 */
#include "IsoDate.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace IsoDate {

QString formatWholeSeconds(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

QString formatMilliseconds(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString formatDescription(const QDateTime &date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// Group 7 holds the milliseconds; an empty capture counts as zero. A match is only shape:
// 2025-02-30 or a seconds value of 60 matches but makes an invalid date or time, and so gives
// none.
static std::optional<QDateTime> parseWith(const QRegularExpression &pattern, const QString &text)
{
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate day(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    const int millis = match.captured(7).isEmpty() ? 0 : match.captured(7).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), millis);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, QTimeZone::utc());
}

// The patterns end in \z: "$" would also accept a trailing line feed.
std::optional<QDateTime> parseWholeSeconds(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})()Z\\z"));
    return parseWith(pattern, text);
}

std::optional<QDateTime> parseInternet(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{3}))?Z\\z"));
    return parseWith(pattern, text);
}

std::optional<QDateTime> parseRfc3339(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})[Tt](\\d{2}):(\\d{2}):(\\d{2})"
                                                           "(?:\\.(\\d{1,30}))?(?:[Zz]|([+-])(\\d{2}):(\\d{2}))\\z"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.capturedView(group).toInt(); };
    const QDate date(number(1), number(2), number(3));
    // Fraction digits beyond milliseconds are dropped, not rounded, so a
    // visit never moves into the next second.
    const QString fraction = match.captured(7).leftJustified(3, QLatin1Char('0')).left(3);
    const QTime time(number(4), number(5), number(6), fraction.toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    if (match.hasCaptured(8)) {
        const int hours = number(9);
        const int minutes = number(10);
        // The pattern lets any two digits through, such as 99:99, so the offset's range is checked
        // here.
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.capturedView(8) == u"-" ? -1 : 1);
    }
    // The wall time is taken as UTC and then moved back by the offset: 10:00+02:00 becomes 08:00Z.
    const QDateTime local(date, time, QTimeZone::utc());
    if (!local.isValid())
        return std::nullopt;
    return local.addSecs(-offsetSeconds);
}

} // namespace IsoDate
