#include "HistoryVisit.h"

#include "core/common/IsoDate.h"
#include "core/common/JsonNumber.h"

#include <QJsonValue>

#include <limits>

QJsonObject HistoryVisit::toJson() const
{
    QJsonObject object{
        {QStringLiteral("browser"), BrowserKinds::rawValue(browser)},
        {QStringLiteral("profileDir"), profileDir},
        {QStringLiteral("url"), url},
        {QStringLiteral("visitCount"), visitCount},
        {QStringLiteral("lastVisitAt"), IsoDate::formatMilliseconds(lastVisitAt)},
    };
    if (title)
        object.insert(QStringLiteral("title"), *title);
    return object;
}

std::optional<HistoryVisit> HistoryVisit::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue browser = object.value(QStringLiteral("browser"));
    const QJsonValue profileDir = object.value(QStringLiteral("profileDir"));
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue title = object.value(QStringLiteral("title"));
    const QJsonValue visitCount = object.value(QStringLiteral("visitCount"));
    const QJsonValue lastVisitAt = object.value(QStringLiteral("lastVisitAt"));
    if (!browser.isString() || !profileDir.isString() || !url.isString() || !lastVisitAt.isString())
        return std::nullopt;
    // A count must be a whole number that fits the 32-bit field.
    const auto count
        = JsonNumber::wholeNumber(visitCount, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!count)
        return std::nullopt;
    if (!title.isUndefined() && !title.isNull() && !title.isString())
        return std::nullopt;
    const auto kind = BrowserKinds::fromRawValue(browser.toString());
    const auto date = IsoDate::parseInternet(lastVisitAt.toString());
    if (!kind || !date)
        return std::nullopt;

    HistoryVisit visit;
    visit.browser = *kind;
    visit.profileDir = profileDir.toString();
    visit.url = url.toString();
    if (title.isString())
        visit.title = title.toString();
    visit.visitCount = static_cast<int>(*count);
    visit.lastVisitAt = *date;
    return visit;
}
