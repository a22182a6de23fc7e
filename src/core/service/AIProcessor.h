#pragma once

#include "AnalysisResult.h"
#include "PreparedBody.h"
#include "ServiceAttempt.h"
#include "ServiceTimeouts.h"

#include <QByteArray>
#include <QString>

#include <chrono>

#include <QCoroTask>

// Client of the analysis endpoint. Built per run from that run's apiEndpoint
// and token; immutable, so the run's concurrent tasks share it.
class AIProcessor
{
public:
    AIProcessor(QString apiEndpoint, QString token, ServiceTimeouts timeouts = {});

    // Sends a body from makeBody(), built wherever the caller likes. Besides
    // what sending reports, the error is badServerResponse for any status
    // but 200 (logged as "analyze error") and decoding for a 200 whose body
    // is not an analysis.
    QCoro::Task<ServiceAttempt<AnalysisResult>> send(PreparedBody body) const;

    // One "file" part named screenshot.<ext>, with a new boundary per call.
    // Safe on any thread.
    static PreparedBody makeBody(const QByteArray &imageData);

private:
    QString m_apiEndpoint;
    QString m_token;
    std::chrono::milliseconds m_timeout;
};
