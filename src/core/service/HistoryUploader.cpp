#include "HistoryUploader.h"

#include "HistoryUploadResult.h"
#include "ServiceError.h"
#include "ServiceRequest.h"
#include "core/common/IsoDate.h"
#include "core/log/DebugLog.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const QString kHistoryPath = QStringLiteral("/api/memories/history");
const QString kProfilesPath = QStringLiteral("/api/memories/browser-profiles");

ServiceRequest jsonRequest(const QString &apiEndpoint, const QString &path, const QString &token,
                           const QJsonObject &body, std::chrono::milliseconds timeout)
{
    return ServiceRequest::post(apiEndpoint, path, token, "application/json",
                                QJsonDocument(body).toJson(QJsonDocument::Compact), timeout);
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
    const std::chrono::milliseconds timeout = m_timeouts.historyBatch;
    qint64 total = 0;
    for (qsizetype start = 0; start < visits.size(); start += kBatchSize) {
        const QJsonObject payload = makePayload(visits.mid(start, kBatchSize), deviceId);
        const ServiceAttempt<qint64> batch = co_await postBatchTo(apiEndpoint, token, payload, timeout);
        if (batch.error)
            co_return batch;
        total += *batch.value;
    }
    co_return ServiceAttempt<qint64>::success(total);
}

QCoro::Task<ServiceAttempt<qint64>> HistoryUploader::postBatch(QJsonObject payload) const
{
    return postBatchTo(m_apiEndpoint, m_token, std::move(payload), m_timeouts.historyBatch);
}

QCoro::Task<ServiceAttempt<qint64>> HistoryUploader::postBatchTo(QString apiEndpoint, QString token,
                                                                 QJsonObject payload, std::chrono::milliseconds timeout)
{
    const ServiceRequest request = jsonRequest(apiEndpoint, kHistoryPath, token, payload, timeout);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    if (answer.error)
        co_return ServiceAttempts::failedAs<qint64>(answer);
    const int status = answer.value->status;
    if (status < 200 || status > 299) {
        debugLog(QStringLiteral("history upload failed"), {{QStringLiteral("status"), status}});
        co_return ServiceAttempt<qint64>::failure(ServiceError::badServerResponse());
    }
    co_return ServiceAttempts::decode(*answer.value, [](const ServiceResponse &response) {
        return HistoryUploadResult::fromJson(response.body).stored();
    });
}

QCoro::Task<ServiceAttempt<void>> HistoryUploader::syncProfiles(QList<BrowserProfileSyncState> profiles) const
{
    QJsonArray entries;
    for (const auto &profile : profiles)
        entries.append(profile.toJson());
    const ServiceRequest request
        = jsonRequest(m_apiEndpoint, kProfilesPath, m_token, QJsonObject{{QStringLiteral("profiles"), entries}},
                      m_timeouts.profileReport);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    // An answer that is not HTTP is not worth failing the report over.
    if (!answer.error || answer.error->kind() == ServiceError::Kind::badServerResponse)
        co_return ServiceAttempt<void>::success();
    co_return ServiceAttempts::failedAs<void>(answer);
}
