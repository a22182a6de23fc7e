#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The one place where points in time become text and back. On disk and on the
// wire dates are UTC with a trailing Z: whole seconds for the configuration,
// the tracker and taken_at; milliseconds for history uploads.
namespace IsoDate {

// 2025-01-31T09:15:00Z
QString formatWholeSeconds(const QDateTime &date);
// 2025-01-31T09:15:00.123Z
QString formatMilliseconds(const QDateTime &date);
// 2025-01-31 09:15:00 +0000: how the debug log shows a date it was given
// as a point in time rather than as wire text.
QString formatDescription(const QDateTime &date);
// Accepts only the whole-second Z form; fractional seconds or an offset give none.
std::optional<QDateTime> parseWholeSeconds(const QString &text);
// Accepts the whole-second or millisecond Z form (what the service receives).
std::optional<QDateTime> parseInternet(const QString &text);
// Internet date-times as browsers and other clients write them (RFC 3339): any
// UTC offset, any number of fraction digits (kept to milliseconds), a lower-case
// "t" or "z". Anything looser (no offset, no seconds, a space for "T") is refused
// rather than guessed at. The instant comes back in UTC.
std::optional<QDateTime> parseRfc3339(const QString &text);

} // namespace IsoDate
