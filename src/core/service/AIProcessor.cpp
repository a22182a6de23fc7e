#include "AIProcessor.h"

#include "ServiceError.h"
#include "ServiceRequest.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "core/log/DebugLog.h"

AIProcessor::AIProcessor(QString apiEndpoint, QString token, ServiceTimeouts timeouts)
    : m_apiEndpoint(std::move(apiEndpoint))
    , m_token(std::move(token))
    , m_timeout(timeouts.analysis)
{ }

PreparedBody AIProcessor::makeBody(const QByteArray &imageData)
{
    const ImageType type = detectMimeType(imageData);
    MultipartWriter writer(MultipartWriter::newBoundary());
    writer.appendFile(QStringLiteral("file"), QStringLiteral("screenshot.") + type.extension, type.mimeType, imageData);
    writer.appendLineBreak();
    writer.appendClosing();
    return {writer.contentType(), writer.body()};
}

QCoro::Task<ServiceAttempt<AnalysisResult>> AIProcessor::analyze(QByteArray imageData) const
{
    return send(makeBody(imageData));
}

QCoro::Task<ServiceAttempt<AnalysisResult>> AIProcessor::send(PreparedBody body) const
{
    const ServiceRequest request = ServiceRequest::post(m_apiEndpoint, QStringLiteral("/api/ai/analyze"), m_token,
                                                        body.contentType, body.body, m_timeout);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    if (answer.error)
        co_return ServiceAttempts::failedAs<AnalysisResult>(answer);
    if (answer.value->status != 200) {
        debugLog(QStringLiteral("analyze error"), {{QStringLiteral("status"), answer.value->status}});
        co_return ServiceAttempt<AnalysisResult>::failure(ServiceError::badServerResponse());
    }
    co_return ServiceAttempts::decode(
        *answer.value, [](const ServiceResponse &response) { return AnalysisResult::fromJson(response.body); });
}
