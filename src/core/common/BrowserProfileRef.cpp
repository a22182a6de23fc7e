/*
 * Turns a profile reference into JSON and back, and hashes it. The browser goes out as its raw
 * value, which fromJson maps back to the kind.
 */
#include "core/common/BrowserProfileRef.h"

#include <QHash>

QString BrowserProfileRef::id() const
{
    // BrowserKind::brave with "Default" gives "brave:Default".
    return BrowserKinds::rawValue(browser) + QLatin1Char(':') + profileDir;
}

QJsonObject BrowserProfileRef::toJson() const
{
    return {
        {QStringLiteral("browser"), BrowserKinds::rawValue(browser)},
        {QStringLiteral("profileDir"), profileDir},
        {QStringLiteral("displayName"), displayName},
    };
}

std::optional<BrowserProfileRef> BrowserProfileRef::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue browser = object.value(QStringLiteral("browser"));
    const QJsonValue profileDir = object.value(QStringLiteral("profileDir"));
    const QJsonValue displayName = object.value(QStringLiteral("displayName"));
    // An empty string still passes; only a missing or non-string member is refused.
    if (!browser.isString() || !profileDir.isString() || !displayName.isString())
        return std::nullopt;
    const auto kind = BrowserKinds::fromRawValue(browser.toString());
    if (!kind)
        return std::nullopt;
    return BrowserProfileRef{*kind, profileDir.toString(), displayName.toString()};
}

size_t qHash(const BrowserProfileRef &ref, size_t seed) noexcept
{
    // Hashes all three fields, like the defaulted equality, so equal refs hash alike.
    return qHashMulti(seed, int(ref.browser), ref.profileDir, ref.displayName);
}
