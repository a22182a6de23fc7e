#include "HistoryVisit.h"

#include "core/common/IsoDate.h"

#include <QJsonValue>

#include <climits>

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
    if (!visitCount.isDouble())
        return std::nullopt;
    const double count = visitCount.toDouble();
    if (count != double(qint64(count)) || count < double(INT_MIN) || count > double(INT_MAX))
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
    visit.visitCount = int(count);
    visit.lastVisitAt = *date;
    return visit;
}
