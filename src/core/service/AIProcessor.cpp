#include "AIProcessor.h"

#include "ServiceEndpoint.h"
#include "ServiceRequest.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"

AIProcessor::AIProcessor(QString apiEndpoint, QString token, ServiceTimeouts timeouts)
    : m_apiEndpoint(std::move(apiEndpoint))
    , m_token(std::move(token))
    , m_timeout(timeouts.*ServiceEndpoints::analyze().timeout)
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

QCoro::Task<ServiceAttempt<AnalysisResult>> AIProcessor::send(PreparedBody body) const
{
    const ServiceEndpoint &endpoint = ServiceEndpoints::analyze();
    const ServiceRequest request
        = ServiceRequest::post(m_apiEndpoint, endpoint.path, m_token, body.contentType, body.body, m_timeout);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    if (answer.error)
        co_return ServiceAttempts::failedAs<AnalysisResult>(answer);
    if (const std::optional<ServiceError> refused = endpoint.refusal(*answer.value))
        co_return ServiceAttempt<AnalysisResult>::failure(*refused);
    co_return ServiceAttempts::decode(
        *answer.value, [](const ServiceResponse &response) { return AnalysisResult::fromJson(response.body); });
}
