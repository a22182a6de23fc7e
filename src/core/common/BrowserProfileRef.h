#pragma once

#include "core/common/BrowserKind.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// One profile of one browser. Equality covers all three fields: two refs with
// the same id but another display name are different values.
struct BrowserProfileRef
{
    BrowserKind browser = BrowserKind::chrome;
    QString profileDir;
    QString displayName;

    // "<raw value>:<profileDir>", e.g. "chrome:Profile 1".
    QString id() const;

    QJsonObject toJson() const;
    // None when a member is missing, not a string, or the browser is unknown.
    static std::optional<BrowserProfileRef> fromJson(const QJsonValue &value);

    friend bool operator==(const BrowserProfileRef &, const BrowserProfileRef &) = default;
};

size_t qHash(const BrowserProfileRef &ref, size_t seed = 0) noexcept;

// The separator of display names: space, em dash, space.
inline const QString kDisplayNameSeparator = QStringLiteral(" \u2014 ");
