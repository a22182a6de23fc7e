/*
 * Field checks for JSON lines: each returns an empty string when the field is fine, or a message
 * naming the field, and first picks the earliest such message. optionalText and embeddingBlob read
 * the values for storing once a line has passed its checks.
 */
#include "transfer/LineCheck.h"

#include "core/common/IsoDate.h"

#include <QJsonArray>
#include <QJsonValue>
#include <cmath>

namespace LineCheck {
namespace {

QString field(const char *key)
{
    return QStringLiteral("\"%1\"").arg(QLatin1String(key));
}

} // namespace

QString text(const QJsonObject &line, const char *key, Null null, bool allowEmpty)
{
    const QJsonValue value = line.value(QLatin1String(key));
    // A null passes only with Null::Allowed; a missing key is undefined rather than null, so it
    // always fails the string test below.
    if (value.isNull() && null == Null::Allowed)
        return {};
    if (!value.isString())
        return field(key) + QStringLiteral(" is missing or not a string");
    if (!allowEmpty && value.toString().isEmpty())
        return field(key) + QStringLiteral(" is empty");
    return {};
}

QString date(const QJsonObject &line, const char *key, Null null)
{
    const QJsonValue value = line.value(QLatin1String(key));
    if (value.isNull() && null == Null::Allowed)
        return {};
    // Must be a string that IsoDate::parseInternet accepts.
    if (!value.isString() || !IsoDate::parseInternet(value.toString()))
        return field(key) + QStringLiteral(" is not a date like 2026-01-31T09:15:00Z");
    return {};
}

QString number(const QJsonObject &line, const char *key, qint64 min, Null null)
{
    const QJsonValue value = line.value(QLatin1String(key));
    if (value.isNull() && null == Null::Allowed)
        return {};
    const double n = value.toDouble(std::nan(""));
    // Must be a whole number from min up to 9e15, a range where doubles still hold every whole
    // number exactly.
    if (!value.isDouble() || n != std::floor(n) || n < double(min) || n > 9e15)
        return field(key) + QStringLiteral(" is not a whole number from %1 up").arg(min);
    return {};
}

QString boolean(const QJsonObject &line, const char *key)
{
    if (!line.value(QLatin1String(key)).isBool())
        return field(key) + QStringLiteral(" is not true or false");
    return {};
}

QString strings(const QJsonObject &line, const char *key)
{
    const QJsonValue value = line.value(QLatin1String(key));
    if (!value.isArray())
        return field(key) + QStringLiteral(" is not a list of strings");
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return field(key) + QStringLiteral(" is not a list of strings");
    }
    return {};
}

QString embedding(const QJsonObject &line, const char *key)
{
    const QJsonValue value = line.value(QLatin1String(key));
    if (value.isNull())
        return {};
    const auto decoded
        = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // The decoded length must be a multiple of 4 bytes, one per 32-bit float.
    if (!value.isString() || !decoded || decoded.decoded.size() % 4 != 0)
        return field(key) + QStringLiteral(" is not an embedding (base64 of 32-bit floats) or null");
    return {};
}

// Every check in the list has already been evaluated by the caller; this only returns the first
// non-empty message in argument order.
QString first(std::initializer_list<QString> problems)
{
    for (const QString &problem : problems) {
        if (!problem.isEmpty())
            return problem;
    }
    return {};
}

QString optionalText(const QJsonObject &line, const char *key)
{
    const QJsonValue value = line.value(QLatin1String(key));
    // A missing or non-string value gives a null QString, which differs from the empty one
    // returned below.
    if (!value.isString())
        return QString();
    // An empty text is not a missing one.
    const QString text = value.toString();
    return text.isNull() ? QStringLiteral("") : text;
}

QByteArray embeddingBlob(const QJsonObject &line, const char *key)
{
    const QJsonValue value = line.value(QLatin1String(key));
    // Decodes without the aborting option; embedding() has already refused values that do not
    // decode.
    return value.isString() ? QByteArray::fromBase64(value.toString().toLatin1()) : QByteArray();
}

} // namespace LineCheck
