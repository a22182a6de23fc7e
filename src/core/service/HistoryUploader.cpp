#include "HistoryUploader.h"

#include "HistoryUploadResult.h"
#include "ServiceError.h"
#include "ServiceRequest.h"
#include "core/common/IsoDate.h"
#include "core/log/DebugLog.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace std::chrono_literals;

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

HistoryUploader::HistoryUploader(QString apiEndpoint, QString token)
    : m_apiEndpoint(std::move(apiEndpoint))
    , m_token(std::move(token))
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

QCoro::Task<qint64> HistoryUploader::upload(QList<HistoryVisit> visits, QString deviceId) const
{
    const QString apiEndpoint = m_apiEndpoint;
    const QString token = m_token;
    qint64 total = 0;
    for (qsizetype start = 0; start < visits.size(); start += kBatchSize) {
        const QJsonObject payload = makePayload(visits.mid(start, kBatchSize), deviceId);
        total += co_await postBatchTo(apiEndpoint, token, payload);
    }
    co_return total;
}

QCoro::Task<qint64> HistoryUploader::postBatch(QJsonObject payload) const
{
    return postBatchTo(m_apiEndpoint, m_token, std::move(payload));
}

QCoro::Task<qint64> HistoryUploader::postBatchTo(QString apiEndpoint, QString token, QJsonObject payload)
{
    const ServiceRequest request = jsonRequest(apiEndpoint, kHistoryPath, token, payload, 120s);
    const ServiceResponse response = co_await request.send();
    if (response.status == 401)
        throw ServiceError(HalvestError::unauthorized);
    if (response.status < 200 || response.status > 299) {
        debugLog(QStringLiteral("history upload failed"), {{QStringLiteral("status"), response.status}});
        throw ServiceError::badServerResponse();
    }
    co_return HistoryUploadResult::fromJson(response.body).stored();
}

QCoro::Task<> HistoryUploader::syncProfiles(QList<BrowserProfileSyncState> profiles) const
{
    QJsonArray entries;
    for (const auto &profile : profiles)
        entries.append(profile.toJson());
    ServiceRequest request
        = jsonRequest(m_apiEndpoint, kProfilesPath, m_token, QJsonObject{{QStringLiteral("profiles"), entries}}, 60s);
    try {
        const ServiceResponse response = co_await request.send();
        if (response.status == 401)
            throw ServiceError(HalvestError::unauthorized);
    } catch (const ServiceError &error) {
        // An answer that is not HTTP is not worth failing the report over.
        if (error.kind() != ServiceError::Kind::badServerResponse)
            throw;
    }
}
