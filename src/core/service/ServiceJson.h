#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Reading the service's JSON answers. Every failure throws ServiceError
// (decoding), which callers report like any other failed call.
namespace ServiceJson {

// The body as a JSON object.
QJsonObject objectFromBody(const QByteArray &body);
// None when the key is absent or null; a value of another type throws.
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
// An array of strings that must be there; anything else throws.
QStringList stringArray(const QJsonObject &object, const QString &key);

} // namespace ServiceJson
