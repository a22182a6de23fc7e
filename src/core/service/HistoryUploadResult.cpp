#include "HistoryUploadResult.h"

#include "ServiceError.h"
#include "ServiceJson.h"

#include "core/common/JsonNumber.h"

#include <QJsonObject>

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
    const QJsonObject object = ServiceJson::objectFromBody(body);

    HistoryUploadResult result;
    result.inserted = decodeInteger(object, QStringLiteral("inserted"));
    result.updated = decodeInteger(object, QStringLiteral("updated"));
    result.skipped = decodeInteger(object, QStringLiteral("skipped"));
    result.error = ServiceJson::optionalString(object, QStringLiteral("error"));
    return result;
}
