/*
 * Builds multipart upload bodies and posts them to the screenshots endpoint. makeBody and
 * embeddingText are static and use no member state, so a body can be prepared apart from any
 * Uploader. send then posts it with the run's endpoint, token and timeout. A failed transport or a
 * status the endpoint treats as a refusal becomes a failed attempt; anything else is decoded into
 * an UploadResult that carries its HTTP status.
 */
#include "Uploader.h"

#include "ServiceEndpoint.h"
#include "ServiceRequest.h"
#include "core/common/IsoDate.h"
#include "core/common/MimeType.h"
#include "core/common/MultipartWriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

Uploader::Uploader(QString apiEndpoint, QString token, ServiceTimeouts timeouts)
    : m_apiEndpoint(std::move(apiEndpoint))
    , m_token(std::move(token))
    , m_timeout(timeouts.*ServiceEndpoints::screenshots().timeout)
{ }

std::optional<QString> Uploader::embeddingText(const QList<double> &embedding)
{
    QJsonArray array;
    for (const double value : embedding) {
        // QJsonDocument would quietly write null for these.
        if (!std::isfinite(value))
            return std::nullopt;
        array.append(value);
    }
    // Compact text with no spaces, so {0.5, -1} is sent as [0.5,-1].
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

PreparedBody Uploader::makeBody(const QByteArray &imageData, const QString &filename,
                                const std::optional<QString> &sourceDevice, const std::optional<QDateTime> &takenAt,
                                const std::optional<AnalysisResult> &analysis)
{
    const ImageType type = detectMimeType(imageData);
    QString sentName = filename;
    // Every occurrence of ".png" is replaced, so "shot.png" holding a JPEG whose type.extension is
    // "jpg" is sent as "shot.jpg"; a name without ".png" goes out unchanged.
    sentName.replace(QStringLiteral(".png"), QLatin1Char('.') + type.extension);

    // Each body gets its own boundary, and contentType() below reports that same boundary.
    MultipartWriter writer(MultipartWriter::newBoundary());
    writer.appendFile(QStringLiteral("file"), sentName, type.mimeType, imageData);
    writer.appendLineBreak();
    if (sourceDevice)
        writer.appendField(QStringLiteral("source_device"), *sourceDevice);
    if (takenAt)
        writer.appendField(QStringLiteral("taken_at"), IsoDate::formatWholeSeconds(*takenAt));
    if (analysis) {
        writer.appendField(QStringLiteral("summary"), analysis->summary);
        if (analysis->app_name)
            writer.appendField(QStringLiteral("source_app"), *analysis->app_name);
        if (analysis->embedding) {
            // An embedding with a NaN or infinite value is left out, while the summary and app
            // name are still sent.
            if (const auto text = embeddingText(*analysis->embedding))
                writer.appendField(QStringLiteral("embedding"), *text);
        }
    }
    // The closing boundary must be written last, before the content type and body are taken out of
    // the writer.
    writer.appendClosing();
    return {writer.contentType(), writer.body()};
}

QCoro::Task<ServiceAttempt<UploadResult>> Uploader::send(PreparedBody body) const
{
    const ServiceEndpoint &endpoint = ServiceEndpoints::screenshots();
    const ServiceRequest request
        = ServiceRequest::post(m_apiEndpoint, endpoint.path, m_token, body.contentType, body.body, m_timeout);
    const ServiceAttempt<ServiceResponse> answer = co_await request.send();
    // A transport failure keeps its error and is only re-typed as an UploadResult attempt.
    if (answer.error)
        co_return ServiceAttempts::failedAs<UploadResult>(answer);
    // A status the endpoint counts as a refusal fails the attempt without the body being read.
    if (const std::optional<ServiceError> refused = endpoint.refusal(*answer.value))
        co_return ServiceAttempt<UploadResult>::failure(*refused);
    // Every other answer is decoded, including a refusal reported in the body; the status is
    // copied in so the caller can tell a 5xx refusal from one about the screenshot itself.
    co_return ServiceAttempts::decode(*answer.value, [](const ServiceResponse &response) {
        UploadResult result = UploadResult::fromJson(response.body);
        result.httpStatus = response.status;
        return result;
    });
}
