#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Internet date-times as browsers and other clients write them (RFC 3339):
// any UTC offset, any number of fraction digits (kept to milliseconds), and
// a lower-case "t" or "z". Anything looser (no offset, no seconds, a space
// for "T") is refused rather than guessed at.
namespace Rfc3339 {

// The instant in UTC; none when the text is not such a date-time.
std::optional<QDateTime> parse(const QString &text);

} // namespace Rfc3339
