#include "AnalysisResult.h"

#include "ServiceError.h"
#include "ServiceJson.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

QJsonValue required(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        throw ServiceError::decoding(QStringLiteral("\"%1\" is missing").arg(key));
    return value;
}

QString decodeString(const QJsonValue &value, const QString &key)
{
    if (!value.isString())
        throw ServiceError::decoding(QStringLiteral("\"%1\" is not a string").arg(key));
    return value.toString();
}

QStringList decodeStrings(const QJsonValue &value, const QString &key)
{
    if (!value.isArray())
        throw ServiceError::decoding(QStringLiteral("\"%1\" is not a list").arg(key));
    QStringList strings;
    for (const QJsonValue &entry : value.toArray()) {
        if (!entry.isString())
            throw ServiceError::decoding(QStringLiteral("\"%1\" holds a value that is not a string").arg(key));
        strings.append(entry.toString());
    }
    return strings;
}

QList<double> decodeNumbers(const QJsonValue &value, const QString &key)
{
    if (!value.isArray())
        throw ServiceError::decoding(QStringLiteral("\"%1\" is not a list").arg(key));
    const QJsonArray array = value.toArray();
    QList<double> numbers;
    numbers.reserve(array.size());
    for (const QJsonValue &entry : array) {
        if (!entry.isDouble())
            throw ServiceError::decoding(QStringLiteral("\"%1\" holds a value that is not a number").arg(key));
        numbers.append(entry.toDouble());
    }
    return numbers;
}

} // namespace

AnalysisResult AnalysisResult::fromJson(const QByteArray &body)
{
    const QJsonObject object = ServiceJson::objectFromBody(body);

    const QString summaryKey = QStringLiteral("summary");
    const QString appNameKey = QStringLiteral("app_name");
    const QString topicsKey = QStringLiteral("topics");
    const QString urlsKey = QStringLiteral("urls");
    const QString embeddingKey = QStringLiteral("embedding");

    AnalysisResult result;
    result.summary = decodeString(required(object, summaryKey), summaryKey);
    result.app_name = ServiceJson::optionalString(object, appNameKey);
    result.topics = decodeStrings(required(object, topicsKey), topicsKey);
    result.urls = decodeStrings(required(object, urlsKey), urlsKey);
    const QJsonValue embedding = object.value(embeddingKey);
    if (!embedding.isUndefined() && !embedding.isNull())
        result.embedding = decodeNumbers(embedding, embeddingKey);
    return result;
}
