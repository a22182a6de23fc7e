#include "AnalysisResult.h"

#include "ServiceError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace {

QJsonValue member(const QJsonObject &object, const QString &key, bool required)
{
    const QJsonValue value = object.value(key);
    if (required && (value.isUndefined() || value.isNull()))
        throw ServiceError::decoding(QStringLiteral("\"%1\" is missing").arg(key));
    return value;
}

bool isAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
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
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw ServiceError::decoding(parseError.errorString());
    if (!document.isObject())
        throw ServiceError::decoding(QStringLiteral("expected a JSON object"));
    const QJsonObject object = document.object();

    const QString summaryKey = QStringLiteral("summary");
    const QString appNameKey = QStringLiteral("app_name");
    const QString topicsKey = QStringLiteral("topics");
    const QString urlsKey = QStringLiteral("urls");
    const QString embeddingKey = QStringLiteral("embedding");

    AnalysisResult result;
    result.summary = decodeString(member(object, summaryKey, true), summaryKey);
    const QJsonValue appName = member(object, appNameKey, false);
    if (!isAbsent(appName))
        result.app_name = decodeString(appName, appNameKey);
    result.topics = decodeStrings(member(object, topicsKey, true), topicsKey);
    result.urls = decodeStrings(member(object, urlsKey, true), urlsKey);
    const QJsonValue embedding = member(object, embeddingKey, false);
    if (!isAbsent(embedding))
        result.embedding = decodeNumbers(embedding, embeddingKey);
    return result;
}
