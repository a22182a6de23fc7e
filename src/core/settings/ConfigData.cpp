/*
 * Converts the settings record to and from the JSON in config.json. toJson always writes the keys
 * that fromJson requires and omits unset optionals and a zero history total. fromJson rejects the
 * whole file on any missing or mistyped required value, but reads the two later panel fields
 * leniently. defaults() supplies the record that callers use when there is no usable file.
 */
#include "ConfigData.h"

#include "core/common/IsoDate.h"
#include "core/common/JsonNumber.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSysInfo>

#include <cmath>
#include <limits>

namespace Config {

namespace {

// These names are shared by toJson and fromJson; changing one makes existing files lose that value
// or fail to decode.
const QString kApiEndpoint = QStringLiteral("apiEndpoint");
const QString kLastSyncDate = QStringLiteral("lastSyncDate");
const QString kDeviceName = QStringLiteral("deviceName");
const QString kHasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
const QString kEnabledBrowserProfiles = QStringLiteral("enabledBrowserProfiles");
const QString kLastHistorySyncPerProfile = QStringLiteral("lastHistorySyncPerProfile");
const QString kHistoryLookbackDays = QStringLiteral("historyLookbackDays");
const QString kLastSyncedAt = QStringLiteral("lastSyncedAt");
const QString kTotalHistorySynced = QStringLiteral("totalHistorySynced");

// A non-string, or a string that parseWholeSeconds rejects, gives none, and callers turn that into
// a rejected file for every date except lastSyncedAt.
std::optional<QDateTime> decodeDate(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return IsoDate::parseWholeSeconds(value.toString());
}

// A JSON number only counts as an integer when it has no fractional part and
// fits; 30.5 or 1e300 must not silently become some other number of days.
std::optional<int> decodeInt(const QJsonValue &value)
{
    const auto number
        = JsonNumber::wholeNumber(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!number)
        return std::nullopt;
    // The bounds passed above keep the number within int, so this cast cannot change its value.
    return static_cast<int>(*number);
}

} // namespace

const Data &Data::defaults()
{
    static const Data data = [] {
        Data d;
        d.apiEndpoint = QStringLiteral("http://127.0.0.1:8750");
        const QString host = QSysInfo::machineHostName();
        // With an empty host name, deviceName stays unset and toJson leaves it out.
        if (!host.isEmpty())
            d.deviceName = host;
        return d;
    }();
    return data;
}

QByteArray Data::toJson() const
{
    QJsonObject object;
    // apiEndpoint, hasCompletedOnboarding, the profile list, the per-profile map and
    // historyLookbackDays are written even when empty or default, because fromJson rejects a file
    // that lacks any of them.
    object.insert(kApiEndpoint, apiEndpoint);
    if (lastSyncDate)
        object.insert(kLastSyncDate, IsoDate::formatWholeSeconds(*lastSyncDate));
    if (deviceName)
        object.insert(kDeviceName, *deviceName);
    object.insert(kHasCompletedOnboarding, hasCompletedOnboarding);
    QJsonArray profiles;
    for (const auto &profile : enabledBrowserProfiles)
        profiles.append(profile.toJson());
    object.insert(kEnabledBrowserProfiles, profiles);
    QJsonObject perProfile;
    for (auto it = lastHistorySyncPerProfile.cbegin(); it != lastHistorySyncPerProfile.cend(); ++it)
        perProfile.insert(it.key(), IsoDate::formatWholeSeconds(it.value()));
    object.insert(kLastHistorySyncPerProfile, perProfile);
    object.insert(kHistoryLookbackDays, historyLookbackDays);
    if (lastSyncedAt)
        object.insert(kLastSyncedAt, IsoDate::formatWholeSeconds(*lastSyncedAt));
    // A zero total is left out; fromJson reads a missing total as 0, so the round trip gives the
    // same value.
    if (totalHistorySynced > 0)
        object.insert(kTotalHistorySynced, totalHistorySynced);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::optional<Data> Data::fromJson(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Both a syntax error and valid JSON that is not an object, such as an array, reject the file.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    Data data;

    // A missing key reads as undefined, which fails isString in the same way as a wrong type.
    const QJsonValue apiEndpoint = object.value(kApiEndpoint);
    if (!apiEndpoint.isString())
        return std::nullopt;
    data.apiEndpoint = apiEndpoint.toString();

    // Optional keys: absent or null mean none, any other type is an error.
    const QJsonValue lastSyncDate = object.value(kLastSyncDate);
    if (!lastSyncDate.isUndefined() && !lastSyncDate.isNull()) {
        data.lastSyncDate = decodeDate(lastSyncDate);
        if (!data.lastSyncDate)
            return std::nullopt;
    }
    const QJsonValue deviceName = object.value(kDeviceName);
    if (!deviceName.isUndefined() && !deviceName.isNull()) {
        if (!deviceName.isString())
            return std::nullopt;
        data.deviceName = deviceName.toString();
    }

    // Only a real JSON boolean is accepted: 1 or "true" rejects the file.
    const QJsonValue onboarding = object.value(kHasCompletedOnboarding);
    if (!onboarding.isBool())
        return std::nullopt;
    data.hasCompletedOnboarding = onboarding.toBool();

    const QJsonValue profiles = object.value(kEnabledBrowserProfiles);
    if (!profiles.isArray())
        return std::nullopt;
    // One unreadable entry rejects the whole file rather than dropping only that profile.
    for (const QJsonValue &entry : profiles.toArray()) {
        const auto profile = BrowserProfileRef::fromJson(entry);
        if (!profile)
            return std::nullopt;
        data.enabledBrowserProfiles.append(*profile);
    }

    const QJsonValue perProfile = object.value(kLastHistorySyncPerProfile);
    if (!perProfile.isObject())
        return std::nullopt;
    const QJsonObject perProfileObject = perProfile.toObject();
    // Keys are taken as written; only each value is checked, and every one must be a whole-second
    // date string.
    for (auto it = perProfileObject.constBegin(); it != perProfileObject.constEnd(); ++it) {
        const auto date = decodeDate(it.value());
        if (!date)
            return std::nullopt;
        data.lastHistorySyncPerProfile.insert(it.key(), *date);
    }

    // A missing key reaches decodeInt as undefined and gives none, so the lookback is required;
    // 30.5 or "30" also reject the file.
    const auto lookback = decodeInt(object.value(kHistoryLookbackDays));
    if (!lookback)
        return std::nullopt;
    data.historyLookbackDays = *lookback;

    // Added later, for the panel only: a file written before them has
    // neither, and a value that cannot be read is dropped rather than costing
    // the settings above.
    data.lastSyncedAt = decodeDate(object.value(kLastSyncedAt));
    // Anything wholeNumber does not accept within 0..kExactLimit becomes 0 rather than failing the
    // load.
    data.totalHistorySynced
        = JsonNumber::wholeNumber(object.value(kTotalHistorySynced), 0, JsonNumber::kExactLimit).value_or(0);

    return data;
}

} // namespace Config
