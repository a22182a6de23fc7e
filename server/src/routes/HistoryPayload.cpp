#include "routes/HistoryPayload.h"

#include "core/common/BrowserKind.h"
#include "core/common/IsoDate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

namespace HistoryPayload {

namespace {

constexpr int kMaxTextLength = 8192;
// Browsers keep URLs of up to 2 MiB in their history, and long ones are common
// (dashboards keep their state in the query). A visit the service cannot take
// refuses its whole batch, which the app then sends again on every run, so the
// profile would never sync again; the body limit bounds memory already.
constexpr int kMaxUrlLength = 2 * 1024 * 1024;

std::optional<QJsonObject> parseObject(const QByteArray &body, Refusal *refusal)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *refusal = {400, QStringLiteral("body is not a JSON object")};
        return std::nullopt;
    }
    return document.object();
}

enum class Empty { refused, allowed };

// A string of bounded length. Labels the user can edit by hand (the device
// name) may be empty; keys such as a URL may not.
std::optional<QString> requiredText(const QJsonObject &object, const QString &key, const QString &where,
                                    Refusal *refusal, Empty empty = Empty::refused, int maxLength = kMaxTextLength)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || (empty == Empty::refused && value.toString().isEmpty())
        || value.toString().size() > maxLength) {
        *refusal = {400,
                    QStringLiteral("%1: \"%2\" must be a %3string")
                        .arg(where, key, empty == Empty::refused ? QStringLiteral("non-empty ") : QString())};
        return std::nullopt;
    }
    // An empty JSON string must stay an empty, not a null, value.
    return value.toString().isNull() ? QStringLiteral("") : value.toString();
}

std::optional<QString> browserRawValue(const QJsonObject &object, const QString &where, Refusal *refusal)
{
    const auto raw = requiredText(object, QStringLiteral("browser"), where, refusal);
    if (!raw)
        return std::nullopt;
    if (!BrowserKinds::fromRawValue(*raw)) {
        *refusal = {400, QStringLiteral("%1: unknown browser \"%2\"").arg(where, raw->left(64))};
        return std::nullopt;
    }
    return raw;
}

} // namespace

std::optional<VisitBatch> parseVisits(const QByteArray &body, Refusal *refusal)
{
    const auto object = parseObject(body, refusal);
    if (!object)
        return std::nullopt;
    VisitBatch batch;
    const auto deviceId
        = requiredText(*object, QStringLiteral("device_id"), QStringLiteral("body"), refusal, Empty::allowed);
    if (!deviceId)
        return std::nullopt;
    batch.deviceId = *deviceId;
    const QJsonValue visits = object->value(QStringLiteral("visits"));
    if (!visits.isArray()) {
        *refusal = {400, QStringLiteral("\"visits\" must be an array")};
        return std::nullopt;
    }
    const QJsonArray array = visits.toArray();
    if (array.size() > kMaxVisitsPerRequest) {
        *refusal = {413,
                    QStringLiteral("too many visits in one request: %1, the limit is %2")
                        .arg(array.size())
                        .arg(kMaxVisitsPerRequest)};
        return std::nullopt;
    }
    batch.visits.reserve(array.size());
    const QDateTime latestAccepted = QDateTime::currentDateTimeUtc().addDays(1);
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString where = QStringLiteral("visits[%1]").arg(i);
        if (!array[i].isObject()) {
            *refusal = {400, where + QStringLiteral(" must be an object")};
            return std::nullopt;
        }
        const QJsonObject visit = array[i].toObject();
        VisitRecord record;
        const auto browser = browserRawValue(visit, where, refusal);
        const auto profileDir
            = browser ? requiredText(visit, QStringLiteral("profile_dir"), where, refusal) : std::nullopt;
        const auto url = profileDir
            ? requiredText(visit, QStringLiteral("url"), where, refusal, Empty::refused, kMaxUrlLength)
            : std::nullopt;
        if (!url)
            return std::nullopt;
        record.browser = *browser;
        record.profileDir = *profileDir;
        record.url = *url;

        const QJsonValue title = visit.value(QStringLiteral("title"));
        if (title.isString()) {
            // An empty title is kept apart from a missing one. An overlong one
            // is cut rather than refused: refusing would fail the whole batch,
            // which the app would then resend forever.
            const QString text = title.toString().left(kMaxTextLength);
            record.title = text.isNull() ? QStringLiteral("") : text;
        } else if (!title.isNull() && !title.isUndefined()) {
            *refusal = {400, where + QStringLiteral(": \"title\" must be a string or null")};
            return std::nullopt;
        }

        const QJsonValue count = visit.value(QStringLiteral("visit_count"));
        const double countValue = count.toDouble(-1);
        if (!count.isDouble() || countValue < 0 || countValue > 9.0e15 || std::floor(countValue) != countValue) {
            *refusal = {400, where + QStringLiteral(": \"visit_count\" must be a whole number of at least 0")};
            return std::nullopt;
        }
        record.visitCount = qint64(countValue);

        // One odd date must not cost the rest of the batch: such a visit is
        // counted as skipped. So is one dated further ahead than any clock
        // could be wrong, which would otherwise stay "newest" for good.
        const QJsonValue last = visit.value(QStringLiteral("last_visit_at"));
        const auto lastVisit = last.isString() ? IsoDate::parseRfc3339(last.toString()) : std::nullopt;
        if (!lastVisit || *lastVisit > latestAccepted) {
            ++batch.skipped;
            continue;
        }
        // One fixed form, so stored dates compare as text in time order.
        record.lastVisitAt = IsoDate::formatMilliseconds(*lastVisit);
        batch.visits.append(std::move(record));
    }
    return batch;
}

std::optional<QList<BrowserProfileRecord>> parseProfiles(const QByteArray &body, Refusal *refusal)
{
    const auto object = parseObject(body, refusal);
    if (!object)
        return std::nullopt;
    const QJsonValue profiles = object->value(QStringLiteral("profiles"));
    if (!profiles.isArray()) {
        *refusal = {400, QStringLiteral("\"profiles\" must be an array")};
        return std::nullopt;
    }
    const QJsonArray array = profiles.toArray();
    if (array.size() > kMaxProfilesPerRequest) {
        *refusal = {413,
                    QStringLiteral("too many profiles in one request: %1, the limit is %2")
                        .arg(array.size())
                        .arg(kMaxProfilesPerRequest)};
        return std::nullopt;
    }
    QList<BrowserProfileRecord> records;
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QString where = QStringLiteral("profiles[%1]").arg(i);
        if (!array[i].isObject()) {
            *refusal = {400, where + QStringLiteral(" must be an object")};
            return std::nullopt;
        }
        const QJsonObject profile = array[i].toObject();
        const auto browser = browserRawValue(profile, where, refusal);
        const auto profileDir
            = browser ? requiredText(profile, QStringLiteral("profile_dir"), where, refusal) : std::nullopt;
        const auto displayName = profileDir
            ? requiredText(profile, QStringLiteral("display_name"), where, refusal, Empty::allowed)
            : std::nullopt;
        const auto deviceId = displayName
            ? requiredText(profile, QStringLiteral("device_id"), where, refusal, Empty::allowed)
            : std::nullopt;
        if (!deviceId)
            return std::nullopt;
        const QJsonValue enabled = profile.value(QStringLiteral("enabled"));
        if (!enabled.isBool()) {
            *refusal = {400, where + QStringLiteral(": \"enabled\" must be true or false")};
            return std::nullopt;
        }
        records.append({*deviceId, *browser, *profileDir, *displayName, enabled.toBool()});
    }
    return records;
}

} // namespace HistoryPayload
