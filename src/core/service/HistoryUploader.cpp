#include "HistoryUploader.h"

#include "HistoryUploadResult.h"
#include "ServiceEndpoint.h"
#include "ServiceRequest.h"
#include "core/common/IsoDate.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

ServiceRequest jsonRequest(const QString &apiEndpoint, const ServiceEndpoint &endpoint, const QString &token,
                           const QJsonObject &body, const ServiceTimeouts &timeouts)
{
    return ServiceRequest::post(apiEndpoint, endpoint.path, token, "application/json",
                                QJsonDocument(body).toJson(QJsonDocument::Compact), timeouts.*endpoint.timeout);
}

} // namespace

HistoryUploader::HistoryUploader(QString apiEndpoint, QString token, ServiceTimeouts timeouts)
    : m_apiEndpoint(std::move(apiEndpoint))
    , m_token(std::move(token))
    , m_timeouts(timeouts)
{ }

QJsonObject HistoryUploader::makePayload(const QList<HistoryVisit> &batch, const QString &deviceId)
{
    QJsonArray visits;
    for (const HistoryVisit &visit : batch) {
        visits.append(QJsonObject{
            {QStringLiteral("browser"), BrowserKinds::rawValue(visit.browser)},
            {QStringLiteral("profile_dir"), visit.profileDir},
            {QStringLiteral("url"), visit.url},
            {QStringLiteral("title"), visit.title ? QJsonValue(*visit.title) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("visit_count"), visit.visitCount},
            {QStringLiteral("last_visit_at"), IsoDate::formatMilliseconds(visit.lastVisitAt)},
        });
    }
    return {
        {QStringLiteral("device_id"), deviceId},
        {QStringLiteral("visits"), visits},
    };
}

QCoro::Task<ServiceAttempt<qint64>> HistoryUploader::upload(QList<HistoryVisit> visits, QString deviceId) const
{
    const QString apiEndpoint = m_apiEndpoint;
    const QString token = m_token;
    const ServiceTimeouts timeouts = m_timeouts;
    qint64 total = 0;
    for (qsizetype start = 0; start < visits.size(); start += kBatchSize) {
        const QJsonObject payload = makePayload(visits.mid(start, kBatchSize), deviceId);
        const ServiceAttempt<qint64> batch = co_await postBatch(apiEndpoint, token, payload, timeouts);
        if (batch.error)
            co_return batch;
        total += *batch.value;
    }
    co_return ServiceAttempt<qint64>::success(total);
}

QCoro::Task<ServiceAttempt<qint64>> HistoryUploader::postBatch(QString apiEndpoint, QString token, QJsonObject payload,
                                                               ServiceTimeouts timeouts)
{
    const ServiceEndpoint &endpoint = ServiceEndpoints::history();
    const ServiceRequest request = jsonRequest(apiEndpoint, endpoint, token, payload, timeouts);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    if (answer.error)
        co_return ServiceAttempts::failedAs<qint64>(answer);
    if (const std::optional<ServiceError> refused = endpoint.refusal(*answer.value))
        co_return ServiceAttempt<qint64>::failure(*refused);
    co_return ServiceAttempts::decode(*answer.value, [](const ServiceResponse &response) {
        return HistoryUploadResult::fromJson(response.body).stored();
    });
}

QCoro::Task<ServiceAttempt<void>> HistoryUploader::syncProfiles(QList<BrowserProfileSyncState> profiles) const
{
    QJsonArray entries;
    for (const auto &profile : profiles)
        entries.append(profile.toJson());
    const ServiceEndpoint &endpoint = ServiceEndpoints::browserProfiles();
    const ServiceRequest request
        = jsonRequest(m_apiEndpoint, endpoint, m_token, QJsonObject{{QStringLiteral("profiles"), entries}}, m_timeouts);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    std::optional<ServiceError> error = answer.error;
    if (!error)
        error = endpoint.refusal(*answer.value);
    // An answer that is not HTTP (or not accepted) is not worth failing the report over.
    if (!error || error->kind() == ServiceError::Kind::badServerResponse)
        co_return ServiceAttempt<void>::success();
    co_return ServiceAttempt<void>::failure(*error);
}
