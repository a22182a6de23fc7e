#include "ScreenshotRun.h"

#include "CompletionQueue.h"
#include "ScreenshotTask.h"
#include "SyncPoint.h"
#include "core/log/DebugLog.h"
#include "core/ports/ScreenshotLibrary.h"
#include "core/sync/SyncTracker.h"

#include <QPointer>
#include <QtConcurrent>

#include <algorithm>

#include <QCoroFuture>

namespace {

// Hands a finished task's outcome to the run. The queue is shared so that
// a task may finish after its run is gone without touching freed memory.
QCoro::Task<> runTask(std::shared_ptr<ScreenshotRunContext> context, std::shared_ptr<CompletionQueue> queue,
                      ScannedScreenshot shot)
{
    QCoro::Task<UploadOutcome> processing = processScreenshot(context, shot);
    const UploadOutcome outcome = co_await processing;
    queue->push({shot, outcome});
}

struct Scan
{
    QList<ScannedScreenshot> scanned;
    // The asset ids among them that were uploaded or given up.
    std::optional<QSet<QString>> handled;
};

void holdBack(std::optional<QDateTime> &oldest, const QDateTime &date)
{
    if (!oldest || date < *oldest)
        oldest = date;
}

} // namespace

ScreenshotRun::ScreenshotRun(ScreenshotLibrary *library, std::shared_ptr<SyncTracker> tracker, Settings settings,
                             QObject *parent)
    : QObject(parent)
    , m_library(library)
    , m_tracker(std::move(tracker))
    , m_settings(std::move(settings))
{ }

QCoro::Task<ScreenshotRun::Result> ScreenshotRun::run()
{
    // Everything the run needs after a suspension lives in this frame: the
    // run object may be gone by then.
    QPointer<ScreenshotRun> self(this);
    const std::shared_ptr<SyncTracker> tracker = m_tracker;
    const Settings settings = m_settings;
    Result result;

    // Anything created from this instant on is left to the next run.
    const QDateTime scanTakenAt = QDateTime::currentDateTimeUtc();
    ScreenshotLibrary *library = m_library;
    const std::optional<QDateTime> since = settings.since;
    const std::optional<qint64> limit = settings.limit;
    // What the tracker knows is looked up beside the scan: one lookup per
    // screenshot, which on the main thread grew into a long block with the
    // size of the folder.
    const QString trackerPath = tracker->path();
    QFuture<Scan> scanning = QtConcurrent::run([library, since, limit, trackerPath] {
        Scan scan{library->scanScreenshots(since, limit), {}};
        QStringList ids;
        ids.reserve(scan.scanned.size());
        for (const ScannedScreenshot &shot : std::as_const(scan.scanned))
            ids.append(shot.assetId);
        scan.handled = SyncTracker::handledAmong(trackerPath, ids);
        return scan;
    });
    const Scan scan = co_await scanning;
    if (!self)
        co_return result;
    const QList<ScannedScreenshot> &scanned = scan.scanned;
    if (limit && !scanned.isEmpty() && scanned.size() >= *limit) {
        const auto oldest = std::min_element(
            scanned.cbegin(), scanned.cend(),
            [](const ScannedScreenshot &a, const ScannedScreenshot &b) { return a.creationDate < b.creationDate; });
        // Scans take what lies strictly after their start: the oldest chosen
        // one stays inside, to be tried again if it was not sent.
        result.firstRunFloor = oldest->creationDate.addMSecs(-1);
    }

    QList<ScannedScreenshot> toUpload;
    for (const ScannedScreenshot &shot : scanned) {
        // Asked here only when the file could not be read beside the scan.
        const bool handled = scan.handled ? scan.handled->contains(shot.assetId)
                                          : tracker->isSynced(shot.assetId) || tracker->isGivenUp(shot.assetId);
        if (!handled)
            toUpload.append(shot);
    }
    debugLog(QStringLiteral("scan results"),
             {{QStringLiteral("firstRun"), limit.has_value()},
              {QStringLiteral("scanned"), scanned.size()},
              {QStringLiteral("toUploadCount"), toUpload.size()}});

    if (toUpload.isEmpty()) {
        result.nothingToSend = true;
        result.syncPoint = SyncPoint::afterScreenshotRun(scanTakenAt, std::nullopt);
        co_return result;
    }

    auto context = std::make_shared<ScreenshotRunContext>(
        ScreenshotRunContext{library, AIProcessor(settings.apiEndpoint, settings.token, settings.timeouts),
                             Uploader(settings.apiEndpoint, settings.token, settings.timeouts), settings.deviceName});
    auto queue = std::make_shared<CompletionQueue>();
    // The oldest screenshot that failed for a passing reason: the new last
    // sync date stays before it so the next scan returns it again.
    std::optional<QDateTime> oldestToRetry;
    qsizetype next = 0;
    int inFlight = 0;
    bool busy = false;

    const auto enqueueNext = [&] {
        if (!self || result.authorizationLost || busy || next >= toUpload.size())
            return;
        runTask(context, queue, toUpload.at(next++));
        ++inFlight;
    };
    for (int i = 0; i < kConcurrency; ++i)
        enqueueNext();

    while (inFlight > 0) {
        const CompletionQueue::Finished finished = co_await queue->next();
        --inFlight;
        // Gone with its engine: what is still in flight is told to stop.
        if (!self)
            context->stopped = true;
        switch (finished.outcome) {
        case UploadOutcome::success:
        {
            ++result.uploaded;
            const bool newlyRecorded = tracker->markSynced(finished.shot.assetId);
            if (self)
                Q_EMIT uploaded({finished.shot.assetId, finished.shot.assetId, finished.shot.creationDate,
                                 finished.shot.pixelWidth, finished.shot.pixelHeight},
                                newlyRecorded);
            break;
        }
        case UploadOutcome::authError:
            if (!result.authorizationLost && self)
                Q_EMIT authorizationLost();
            result.authorizationLost = true;
            context->stopped = true;
            holdBack(oldestToRetry, finished.shot.creationDate);
            break;
        case UploadOutcome::refused:
            tracker->giveUp(finished.shot.assetId);
            ++result.givenUp;
            break;
        case UploadOutcome::failed:
            if (tracker->recordFailedAttempt(finished.shot.assetId, QDateTime::currentDateTimeUtc())) {
                debugLog(QStringLiteral("screenshot given up"),
                         {{QStringLiteral("assetId"), finished.shot.assetId},
                          {QStringLiteral("attempts"), tracker->failedAttempts(finished.shot.assetId)}});
                ++result.givenUp;
            } else {
                holdBack(oldestToRetry, finished.shot.creationDate);
            }
            break;
        case UploadOutcome::busy:
            busy = true;
            holdBack(oldestToRetry, finished.shot.creationDate);
            break;
        case UploadOutcome::interrupted:
            holdBack(oldestToRetry, finished.shot.creationDate);
            break;
        }
        enqueueNext();
    }
    // Never started because the token was rejected or the service was busy.
    for (qsizetype i = next; i < toUpload.size(); ++i)
        holdBack(oldestToRetry, toUpload.at(i).creationDate);

    if (result.uploaded > 0 || !result.authorizationLost)
        result.syncPoint = SyncPoint::afterScreenshotRun(scanTakenAt, oldestToRetry);
    result.contact = context->contact;
    co_return result;
}
