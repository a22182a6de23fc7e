#pragma once

#include <QJsonValue>

#include <optional>

namespace JsonNumber {

// The largest magnitude up to which every integer has an exact JSON (double) form.
inline constexpr qint64 kExactLimit = qint64(1) << 53;

// The value as a whole number when it is a JSON number without a fraction that lies in
// [min, max]; none for anything else (a string, 30.5, 1e300, ...). The range is checked
// before the conversion, which is undefined for a double outside qint64.
std::optional<qint64> wholeNumber(const QJsonValue &value, qint64 min, qint64 max);

} // namespace JsonNumber
