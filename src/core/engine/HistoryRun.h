#pragma once

#include "ServiceContact.h"
#include "core/common/BrowserProfileRef.h"
#include "core/service/ServiceTimeouts.h"
#include "core/sync/NeverKeepSitesCopy.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <QCoroTask>

// One history run over the enabled browser profiles, one at a time. It
// first asks the service for the account's never-keep sites (keeping the
// last copy for runs that cannot ask) and drops visits to them before
// anything is sent. Each profile's visits are announced as soon as they are
// sent; the points the run moved come back as a Result for the engine to
// save.
//
// Main thread only. Owned by the engine as a child: once it is deleted the
// run stops after the profile in hand and announces nothing.
class HistoryRun : public QObject
{
    Q_OBJECT

public:
    // What the run reads of the settings, taken when it starts.
    struct Settings
    {
        QString apiEndpoint;
        QString token;
        QString deviceId;
        QList<BrowserProfileRef> profiles;
        // Each profile's point by its id; a profile without one starts at
        // the lookback floor.
        QMap<QString, QDateTime> points;
        QDateTime lookbackFloor;
        ServiceTimeouts timeouts;
        NeverKeepSitesCopy neverKeepCopy;
    };

    struct Result
    {
        qint64 acked = 0;
        // The profiles whose point moved, by id, with the new point.
        QMap<QString, QDateTime> advanced;
        // The service rejected the token; the profiles after it were not read.
        bool authorizationLost = false;
        ServiceContact contact;
    };

    explicit HistoryRun(Settings settings, QObject *parent = nullptr);

    QCoro::Task<Result> run();

Q_SIGNALS:
    // The service stored this many more visits of one profile.
    void visitsSent(qint64 count);

private:
    Settings m_settings;
};
