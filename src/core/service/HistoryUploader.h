#pragma once

#include "BrowserProfileSyncState.h"
#include "ServiceAttempt.h"
#include "ServiceTimeouts.h"
#include "core/history/HistoryVisit.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

// Client of the two history endpoints. Built per run from that run's
// apiEndpoint and token; immutable, so a run's tasks may share it. The
// operations copy what they need before their first suspension, so the
// uploader itself may be released while they run.
class HistoryUploader
{
public:
    static constexpr qsizetype kBatchSize = 200;

    HistoryUploader(QString apiEndpoint, QString token, ServiceTimeouts timeouts = {});

    // Sends the visits in batches of 200, one after another, and returns the
    // number the service reports as inserted or updated. On a failure the
    // batches before it stay stored and later ones are not sent.
    QCoro::Task<ServiceAttempt<qint64>> upload(QList<HistoryVisit> visits, QString deviceId) const;
    // Only a rejected token (401) or a report that never reached the service
    // is an error here; the service's opinion of the report is otherwise not
    // the engine's concern.
    QCoro::Task<ServiceAttempt<void>> syncProfiles(QList<BrowserProfileSyncState> profiles) const;

    static QJsonObject makePayload(const QList<HistoryVisit> &batch, const QString &deviceId);

private:
    static QCoro::Task<ServiceAttempt<qint64>> postBatch(QString apiEndpoint, QString token, QJsonObject payload,
                                                         ServiceTimeouts timeouts);

    QString m_apiEndpoint;
    QString m_token;
    ServiceTimeouts m_timeouts;
};
