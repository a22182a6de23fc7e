#pragma once

#include <QJsonObject>
#include <QString>

// What a line of an archive file must hold, field by field. Each returns
// why the field will not do, or empty; a line's first problem is its answer.
namespace LineCheck {

enum class Null { Refused, Allowed };

// A string; an empty one only when allowEmpty.
QString text(const QJsonObject &line, const char *key, Null null = Null::Refused, bool allowEmpty = false);
// A date-time as the archive stores them (IsoDate's internet forms).
QString date(const QJsonObject &line, const char *key, Null null = Null::Refused);
// A whole number from min up.
QString number(const QJsonObject &line, const char *key, qint64 min = 0, Null null = Null::Refused);
QString boolean(const QJsonObject &line, const char *key);
// An array of strings.
QString strings(const QJsonObject &line, const char *key);
// A stored embedding: base64 of little-endian floats, or null.
QString embedding(const QJsonObject &line, const char *key);

// The first non-empty of several problems.
QString first(std::initializer_list<QString> problems);

// A string field as the database takes it: null stays null.
QString optionalText(const QJsonObject &line, const char *key);
QByteArray embeddingBlob(const QJsonObject &line, const char *key);

} // namespace LineCheck
