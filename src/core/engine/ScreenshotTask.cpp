#include "ScreenshotTask.h"

#include "core/log/DebugLog.h"
#include "core/ports/ScreenshotLibrary.h"
#include "core/service/ServiceAttempt.h"

#include <QtConcurrent>

#include <QCoroFuture>

namespace {

struct ReadImage
{
    QByteArray image;
    PreparedBody analysisBody;
};

void logError(const QString &message, const QString &description)
{
    debugLog(message, {{QStringLiteral("error"), description}});
}

} // namespace

QString uploadFilename(const QString &assetId)
{
    return QStringLiteral("screenshot-") + assetId.left(8) + QStringLiteral(".png");
}

QCoro::Task<UploadOutcome> processScreenshot(std::shared_ptr<ScreenshotRunContext> context, ScannedScreenshot shot)
{
    ScreenshotLibrary *library = context->library;
    const QString assetId = shot.assetId;
    QFuture<std::optional<ReadImage>> reading = QtConcurrent::run([library, assetId]() -> std::optional<ReadImage> {
        auto image = library->getImageData(assetId);
        if (!image)
            return std::nullopt;
        return ReadImage{*image, AIProcessor::makeBody(*image)};
    });
    const std::optional<ReadImage> read = co_await reading;
    if (context->stopped)
        co_return UploadOutcome::interrupted;
    if (!read)
        co_return UploadOutcome::failed;

    const ServiceAttempt<AnalysisResult> analysed = co_await context->analyzer.send(read->analysisBody);
    context->contact.note(analysed);
    if (analysed.isUnauthorized())
        co_return UploadOutcome::authError;
    // Sent later with its analysis rather than now without it.
    if (analysed.error && analysed.error->isBusy())
        co_return UploadOutcome::busy;
    if (analysed.error)
        logError(QStringLiteral("analyze error, uploading without analysis"), analysed.error->description());
    if (context->stopped)
        co_return UploadOutcome::interrupted;

    const QByteArray image = read->image;
    const QString filename = uploadFilename(assetId);
    const std::optional<QString> sourceDevice = context->sourceDevice;
    const QDateTime takenAt = shot.creationDate;
    const std::optional<AnalysisResult> analysis = analysed.value;
    QFuture<PreparedBody> building
        = QtConcurrent::run([=] { return Uploader::makeBody(image, filename, sourceDevice, takenAt, analysis); });
    const PreparedBody uploadBody = co_await building;
    if (context->stopped)
        co_return UploadOutcome::interrupted;

    const ServiceAttempt<UploadResult> uploaded = co_await context->uploader.send(uploadBody);
    context->contact.note(uploaded);
    if (uploaded.isUnauthorized())
        co_return UploadOutcome::authError;
    if (uploaded.error) {
        logError(QStringLiteral("upload error"), uploaded.error->description());
        if (uploaded.error->isBusy())
            co_return UploadOutcome::busy;
        co_return uploaded.reachedService() ? UploadOutcome::failed : UploadOutcome::interrupted;
    }
    if (!uploaded.value->error)
        co_return UploadOutcome::success;
    // A refusal that comes with a server error is the service's passing
    // trouble, not a verdict on the screenshot.
    co_return uploaded.value->httpStatus >= 500 ? UploadOutcome::failed : UploadOutcome::refused;
}
