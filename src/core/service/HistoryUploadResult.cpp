#include "HistoryUploadResult.h"

#include "ServiceError.h"

#include "core/common/JsonNumber.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

std::optional<qint64> decodeInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const auto number = JsonNumber::wholeNumber(value, -JsonNumber::kExactLimit, JsonNumber::kExactLimit);
    if (!number)
        throw ServiceError::decoding(QStringLiteral("\"%1\" is not an integer").arg(key));
    return number;
}

} // namespace

HistoryUploadResult HistoryUploadResult::fromJson(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw ServiceError::decoding(parseError.errorString());
    if (!document.isObject())
        throw ServiceError::decoding(QStringLiteral("expected a JSON object"));
    const QJsonObject object = document.object();

    HistoryUploadResult result;
    result.inserted = decodeInteger(object, QStringLiteral("inserted"));
    result.updated = decodeInteger(object, QStringLiteral("updated"));
    result.skipped = decodeInteger(object, QStringLiteral("skipped"));
    const QJsonValue error = object.value(QStringLiteral("error"));
    if (!error.isUndefined() && !error.isNull()) {
        if (!error.isString())
            throw ServiceError::decoding(QStringLiteral("\"error\" is not a string"));
        result.error = error.toString();
    }
    return result;
}
