#include "AIProcessor.h"

#include "ServiceError.h"
#include "ServiceRequest.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"
#include "core/log/DebugLog.h"

using namespace std::chrono_literals;

AIProcessor::AIProcessor(QString apiEndpoint, QString token)
    : m_apiEndpoint(std::move(apiEndpoint))
    , m_token(std::move(token))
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

QCoro::Task<AnalysisResult> AIProcessor::analyze(QByteArray imageData) const
{
    return send(makeBody(imageData));
}

QCoro::Task<AnalysisResult> AIProcessor::send(PreparedBody body) const
{
    const ServiceRequest request = ServiceRequest::post(m_apiEndpoint, QStringLiteral("/api/ai/analyze"), m_token,
                                                        body.contentType, body.body, 60s);
    const ServiceResponse response = co_await request.send();
    if (response.status == 401)
        throw ServiceError(HalvestError::unauthorized);
    if (response.status != 200) {
        debugLog(QStringLiteral("analyze error"), {{QStringLiteral("status"), response.status}});
        throw ServiceError::badServerResponse();
    }
    co_return AnalysisResult::fromJson(response.body);
}
