#include "HistoryUploadResult.h"

#include "ServiceError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace {

std::optional<qint64> decodeInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // 2^53 bounds the integers a JSON number holds exactly.
    constexpr double limit = 9007199254740992.0;
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number || std::fabs(number) > limit)
        throw ServiceError::decoding(QStringLiteral("\"%1\" is not an integer").arg(key));
    return qint64(number);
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
