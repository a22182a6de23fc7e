#pragma once

#include "core/common/BrowserProfileRef.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace Config {

// What config.json holds. The token is deliberately not part of it: it lives
// only in the credential store.
struct Data
{
    QString apiEndpoint;
    std::optional<QDateTime> lastSyncDate;
    std::optional<QString> deviceName;
    bool hasCompletedOnboarding = false;
    QList<BrowserProfileRef> enabledBrowserProfiles;
    // Keyed by BrowserProfileRef::id().
    QMap<QString, QDateTime> lastHistorySyncPerProfile;
    int historyLookbackDays = 30;
    // When the last run that reached the service finished (what the panel
    // calls "last sync"); lastSyncDate is the screenshot scan's own point.
    std::optional<QDateTime> lastSyncedAt;
    // Visits the service acknowledged, over every run so far.
    qint64 totalHistorySynced = 0;

    // Built once per process, so the host name is the one seen on first use.
    static const Data &defaults();

    // Pretty-printed JSON; absent optionals are left out rather than written as null.
    QByteArray toJson() const;
    // Strict: every required key with its JSON type, dates in the whole-second
    // Z form only, known browsers only. Anything else gives none.
    static std::optional<Data> fromJson(const QByteArray &bytes);

    friend bool operator==(const Data &, const Data &) = default;
};

} // namespace Config
