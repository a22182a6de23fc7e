// The screenshot pipeline of SyncEngine: scan, drop what the tracker knows,
// then read, analyse and upload at most kConcurrency screenshots at a time.
#include "SyncEngine.h"

#include "CompletionQueue.h"
#include "EngineMessages.h"
#include "ScreenshotTask.h"
#include "SyncPoint.h"
#include "core/common/IsoDate.h"
#include "core/log/DebugLog.h"
#include "core/ports/CredentialStore.h"
#include "core/ports/ScreenshotLibrary.h"
#include "core/settings/Config.h"
#include "core/sync/SyncTracker.h"

#include <QPointer>
#include <QtConcurrent>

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

void holdBack(std::optional<QDateTime> &oldest, const QDateTime &date)
{
    if (!oldest || date < *oldest)
        oldest = date;
}

} // namespace

QCoro::Task<> SyncEngine::runSync()
{
    if (m_isSyncing || m_screenshotRunClaimed || m_isPaused)
        co_return;
    const std::optional<QString> token = m_services.credentials->getToken();
    if (!token) {
        setIsAuthenticated(false);
        co_return;
    }
    if (!ensureTracker())
        co_return;

    // Claimed before the access wait: a second run started meanwhile sees it.
    m_screenshotRunClaimed = true;
    QPointer<SyncEngine> self(this);
    if (!m_photosAccessGranted) {
        QCoro::Task<bool> asking = m_services.screenshots->requestAccess();
        const bool granted = co_await asking;
        if (!self)
            co_return;
        setPhotosAccessGranted(granted);
        if (!granted) {
            setLastError(EngineMessages::screenshotsAccessDenied());
            m_screenshotRunClaimed = false;
            co_return;
        }
    }

    setIsSyncing(true);
    setLastError({});

    const Config::Data config = Config::load();
    const bool firstRun = isFirstRun();
    debugLog(QStringLiteral("runSync start"),
             {{QStringLiteral("firstRun"), firstRun},
              {QStringLiteral("lastSyncDate"),
               config.lastSyncDate ? IsoDate::formatDescription(*config.lastSyncDate) : QStringLiteral("nil")},
              {QStringLiteral("trackerCount"), trackerCount()}});

    std::optional<QDateTime> since;
    std::optional<qint64> limit;
    if (!firstRun && config.lastSyncDate)
        since = config.lastSyncDate;
    else
        limit = kFirstRunLimit;

    // Anything created from this instant on is left to the next run.
    const QDateTime scanTakenAt = QDateTime::currentDateTimeUtc();
    ScreenshotLibrary *library = m_services.screenshots;
    QFuture<QList<ScannedScreenshot>> scanning
        = QtConcurrent::run([library, since, limit] { return library->scanScreenshots(since, limit); });
    const QList<ScannedScreenshot> scanned = co_await scanning;
    if (!self)
        co_return;

    QList<ScannedScreenshot> toUpload;
    for (const ScannedScreenshot &shot : scanned) {
        if (!m_refusedAssetIds.contains(shot.assetId) && !m_tracker->isSynced(shot.assetId))
            toUpload.append(shot);
    }
    debugLog(QStringLiteral("scan results"),
             {{QStringLiteral("firstRun"), firstRun},
              {QStringLiteral("scanned"), scanned.size()},
              {QStringLiteral("toUploadCount"), toUpload.size()}});

    const auto saveLastSyncDate = [this](const QDateTime &date) {
        // Re-loaded here: other operations may have saved their fields while
        // this run was waiting.
        Config::Data latest = Config::load();
        latest.lastSyncDate = date;
        Config::save(latest);
        setLastSyncDate(date);
    };

    if (toUpload.isEmpty()) {
        setIsSyncing(false);
        m_screenshotRunClaimed = false;
        saveLastSyncDate(SyncPoint::afterScreenshotRun(scanTakenAt, std::nullopt));
        co_return;
    }

    auto context = std::make_shared<ScreenshotRunContext>(ScreenshotRunContext{
        library, AIProcessor(config.apiEndpoint, *token), Uploader(config.apiEndpoint, *token), config.deviceName});
    auto queue = std::make_shared<CompletionQueue>();
    qint64 uploaded = 0;
    bool authFailed = false;
    // The oldest screenshot that failed for a passing reason: the new last
    // sync date stays before it so the next scan returns it again.
    std::optional<QDateTime> oldestToRetry;
    qsizetype next = 0;
    int inFlight = 0;

    const auto enqueueNext = [&] {
        if (authFailed || next >= toUpload.size())
            return;
        runTask(context, queue, toUpload.at(next++));
        ++inFlight;
    };
    for (int i = 0; i < kConcurrency; ++i)
        enqueueNext();

    while (inFlight > 0) {
        const CompletionQueue::Finished finished = co_await queue->next();
        if (!self)
            co_return;
        --inFlight;
        switch (finished.outcome) {
        case UploadOutcome::success:
            ++uploaded;
            m_tracker->markSynced(finished.shot.assetId);
            // The count moves with the list, not at the end of the run.
            setTotalSynced(trackerCount());
            prependRecentUpload({finished.shot.assetId, finished.shot.assetId, finished.shot.creationDate,
                                 finished.shot.pixelWidth, finished.shot.pixelHeight});
            break;
        case UploadOutcome::authError:
            authFailed = true;
            context->stopped = true;
            signOutRevoked();
            holdBack(oldestToRetry, finished.shot.creationDate);
            break;
        case UploadOutcome::refused:
            m_refusedAssetIds.insert(finished.shot.assetId);
            break;
        case UploadOutcome::failed:
            holdBack(oldestToRetry, finished.shot.creationDate);
            break;
        }
        enqueueNext();
    }
    // Never started because the token was rejected.
    for (qsizetype i = next; i < toUpload.size(); ++i)
        holdBack(oldestToRetry, toUpload.at(i).creationDate);

    if (uploaded > 0 || !authFailed)
        saveLastSyncDate(SyncPoint::afterScreenshotRun(scanTakenAt, oldestToRetry));
    const qint64 count = trackerCount();
    setTotalSynced(count);
    // A refused token is not a sync, though the service answered.
    if (!authFailed)
        applyServiceContact(context->contact);
    setIsSyncing(false);
    m_screenshotRunClaimed = false;
    debugLog(QStringLiteral("runSync complete"),
             {{QStringLiteral("uploaded"), uploaded},
              {QStringLiteral("authFailed"), authFailed},
              {QStringLiteral("totalSynced"), count}});
}
