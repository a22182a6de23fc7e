#include "ScreenshotTask.h"

#include "core/ports/ScreenshotLibrary.h"
#include "core/service/ServiceError.h"
#include "core/log/DebugLog.h"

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
    const std::optional<ReadImage> read = co_await QtConcurrent::run([library, assetId]() -> std::optional<ReadImage> {
        auto image = library->getImageData(assetId);
        if (!image)
            return std::nullopt;
        return ReadImage{*image, AIProcessor::makeBody(*image)};
    });
    if (!read || context->stopped)
        co_return UploadOutcome::failed;

    std::optional<AnalysisResult> analysis;
    try {
        analysis = co_await context->analyzer.send(read->analysisBody);
    } catch (const ServiceError &error) {
        if (error.isUnauthorized())
            co_return UploadOutcome::authError;
        logError(QStringLiteral("analyze error, uploading without analysis"), error.description());
    } catch (const std::exception &error) {
        logError(QStringLiteral("analyze error, uploading without analysis"), QString::fromUtf8(error.what()));
    }
    if (context->stopped)
        co_return UploadOutcome::failed;

    const QByteArray image = read->image;
    const QString filename = uploadFilename(assetId);
    const std::optional<QString> sourceDevice = context->sourceDevice;
    const QDateTime takenAt = shot.creationDate;
    const PreparedBody uploadBody = co_await QtConcurrent::run(
        [=] { return Uploader::makeBody(image, filename, sourceDevice, takenAt, analysis); });
    if (context->stopped)
        co_return UploadOutcome::failed;

    try {
        const UploadResult result = co_await context->uploader.send(uploadBody);
        if (!result.error)
            co_return UploadOutcome::success;
        // A refusal that comes with a server error is the service's passing
        // trouble, not a verdict on the screenshot.
        co_return result.httpStatus >= 500 ? UploadOutcome::failed : UploadOutcome::refused;
    } catch (const ServiceError &error) {
        if (error.isUnauthorized())
            co_return UploadOutcome::authError;
        logError(QStringLiteral("upload error"), error.description());
    } catch (const std::exception &error) {
        logError(QStringLiteral("upload error"), QString::fromUtf8(error.what()));
    }
    co_return UploadOutcome::failed;
}
