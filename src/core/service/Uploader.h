#pragma once

#include "AnalysisResult.h"
#include "PreparedBody.h"
#include "ServiceAttempt.h"
#include "ServiceTimeouts.h"
#include "UploadResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <QCoroTask>

#include <optional>

// Client of the screenshot upload endpoint. Built per run from that run's
// apiEndpoint and token; immutable, so the run's concurrent tasks share it.
class Uploader
{
public:
    Uploader(QString apiEndpoint, QString token, ServiceTimeouts timeouts = {});

    // Sends a body from makeBody(), built wherever the caller likes. Any
    // answer sending does not turn into an error is decoded and returned
    // (the caller looks at its error member); a body that is not an upload
    // result is a decoding error.
    QCoro::Task<ServiceAttempt<UploadResult>> send(PreparedBody body) const;

    // The file part (its name's ".png" adapted to the real image type), then
    // source_device, taken_at, summary, source_app and embedding where
    // present. Safe on any thread.
    static PreparedBody makeBody(const QByteArray &imageData, const QString &filename,
                                 const std::optional<QString> &sourceDevice, const std::optional<QDateTime> &takenAt,
                                 const std::optional<AnalysisResult> &analysis);
    // Compact JSON array text; none when a value has no JSON form (NaN, inf).
    static std::optional<QString> embeddingText(const QList<double> &embedding);

private:
    QString m_apiEndpoint;
    QString m_token;
    std::chrono::milliseconds m_timeout;
};
