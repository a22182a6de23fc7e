#include "JsonNumber.h"

#include <cmath>

namespace JsonNumber {

std::optional<qint64> wholeNumber(const QJsonValue &value, qint64 min, qint64 max)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 2^63 is exact as a double, while qint64's maximum is not: compare against it.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (!std::isfinite(number) || std::trunc(number) != number || number >= kTwoTo63 || number < -kTwoTo63)
        return std::nullopt;
    const auto whole = static_cast<qint64>(number);
    if (whole < min || whole > max)
        return std::nullopt;
    return whole;
}

} // namespace JsonNumber
