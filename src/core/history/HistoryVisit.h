#pragma once

#include "core/common/BrowserKind.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// One visited URL as a browser's history database records it.
struct HistoryVisit
{
    BrowserKind browser = BrowserKind::chrome;
    QString profileDir;
    QString url;
    std::optional<QString> title;
    int visitCount = 0;
    QDateTime lastVisitAt;

    // Keys are the field names; "browser" is the raw value, "title" is left
    // out when there is none and lastVisitAt is ISO 8601 UTC with milliseconds.
    QJsonObject toJson() const;
    // None when a member is missing or mistyped, or the browser is unknown.
    static std::optional<HistoryVisit> fromJson(const QJsonValue &value);

    friend bool operator==(const HistoryVisit &, const HistoryVisit &) = default;
};
