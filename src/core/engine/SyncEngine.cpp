#include "SyncEngine.h"

#include "DeviceId.h"
#include "EngineMessages.h"
#include "EngineStore.h"
#include "HistoryRun.h"
#include "ScreenshotRun.h"
#include "ServiceContact.h"
#include "SyncPoint.h"
#include "SyncScheduler.h"
#include "core/common/IsoDate.h"
#include "core/log/DebugLog.h"
#include "core/ports/CredentialStore.h"
#include "core/ports/FullDiskAccessProbe.h"
#include "core/ports/LoginItem.h"
#include "core/ports/ScreenshotLibrary.h"
#include "core/service/HistoryUploader.h"
#include "core/service/SignInCheck.h"
#include "core/settings/Config.h"
#include "core/sync/NeverKeepSitesCopy.h"

#include <QDir>
#include <QPointer>

SyncEngine::SyncEngine(const Services &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_scheduler(new SyncScheduler(this))
{
    Q_ASSERT(m_services.credentials && m_services.screenshots && m_services.loginItem && m_services.fullDiskAccess);
    if (m_services.trackerPath.isEmpty())
        m_services.trackerPath = QDir(Config::configDir()).filePath(QStringLiteral("sync.db"));
    m_store = std::make_unique<EngineStore>(m_services.trackerPath);
    ensureTracker();
    m_isAuthenticated = m_services.credentials->getToken().has_value();
    const Config::Data &config = m_store->config();
    if (config.lastSyncDate)
        m_lastSyncDate = *config.lastSyncDate;
    m_totalSynced = trackerCount();
    m_unsendableScreenshotCount = m_store->givenUpCount();
    m_launchAtLogin = m_services.loginItem->isEnabled();
    m_fullDiskAccessGranted = m_services.fullDiskAccess->hasFullDiskAccess();
    m_enabledBrowserProfileCount = config.enabledBrowserProfiles.size();
    if (config.lastSyncedAt)
        m_lastSyncedAt = *config.lastSyncedAt;
    m_totalHistorySynced = config.totalHistorySynced;
    m_serviceAddress = ServiceState::serviceAddress(config.apiEndpoint);

    connect(m_scheduler, &SyncScheduler::pausedChanged, this, &SyncEngine::isPausedChanged);
    connect(m_scheduler, &SyncScheduler::tick, this, [this] { periodicSync(false); });
    connect(m_scheduler, &SyncScheduler::librarySettled, this, [this] {
        debugLog(QStringLiteral("photoLibraryDidChange debounced sync"));
        startScreenshotSync();
    });
    for (auto signal :
         {&SyncEngine::isAuthenticatedChanged, &SyncEngine::isSyncingChanged, &SyncEngine::isSyncingHistoryChanged,
          &SyncEngine::isPausedChanged, &SyncEngine::lastErrorChanged, &SyncEngine::unsendableScreenshotCountChanged})
        connect(this, signal, this, &SyncEngine::updateStatus);
    m_status = SyncStatus::decide(
        {m_isAuthenticated, false, false, false, m_lastError, {}, false, false, false, m_unsendableScreenshotCount});
}

SyncEngine::~SyncEngine() = default;

QVariantList SyncEngine::recentUploads() const
{
    QVariantList list;
    list.reserve(m_recentUploads.size());
    for (const RecentUpload &upload : m_recentUploads)
        list.append(QVariant::fromValue(upload));
    return list;
}

QString SyncEngine::signedInAs() const
{
    return EngineMessages::signedInAs(m_service.accountName());
}

bool SyncEngine::isPaused() const
{
    return m_scheduler->isPaused();
}

bool SyncEngine::isFirstRun() const
{
    if (trackerCount() > 0)
        return false;
    return !m_lastSyncDate.isValid();
}

bool SyncEngine::hasSyncTimer() const
{
    return m_scheduler->hasTimer();
}

int SyncEngine::syncTimerIntervalMs() const
{
    return m_scheduler->timerIntervalMs();
}

bool SyncEngine::ensureTracker()
{
    if (m_store->openTracker())
        return true;
    setLastError(m_store->trackerError());
    return false;
}

qint64 SyncEngine::trackerCount() const
{
    return m_store->syncedCount();
}

// --- Published fields ---------------------------------------------------

namespace {

template<typename T, typename Signal>
void assign(SyncEngine *engine, T &field, const T &value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    Q_EMIT(engine->*signal)();
}

} // namespace

void SyncEngine::setIsAuthenticated(bool value)
{
    assign(this, m_isAuthenticated, value, &SyncEngine::isAuthenticatedChanged);
}

void SyncEngine::setScreenshotRunState(ScreenshotRunState state)
{
    const bool wasSyncing = isSyncing();
    m_screenshotRun = state;
    if (isSyncing() != wasSyncing)
        Q_EMIT isSyncingChanged();
}

void SyncEngine::setLastSyncDate(const QDateTime &value)
{
    assign(this, m_lastSyncDate, value, &SyncEngine::lastSyncDateChanged);
}

void SyncEngine::setTotalSynced(qint64 value)
{
    assign(this, m_totalSynced, value, &SyncEngine::totalSyncedChanged);
}

void SyncEngine::setLastError(const QString &value)
{
    assign(this, m_lastError, value, &SyncEngine::lastErrorChanged);
}

void SyncEngine::setPhotosAccessGranted(bool granted)
{
    assign(this, m_photosAccessGranted, granted, &SyncEngine::photosAccessGrantedChanged);
}

void SyncEngine::setLaunchAtLoginValue(bool value)
{
    assign(this, m_launchAtLogin, value, &SyncEngine::launchAtLoginChanged);
}

void SyncEngine::setFullDiskAccessGranted(bool granted)
{
    assign(this, m_fullDiskAccessGranted, granted, &SyncEngine::fullDiskAccessGrantedChanged);
}

void SyncEngine::setIsSyncingHistory(bool value)
{
    assign(this, m_isSyncingHistory, value, &SyncEngine::isSyncingHistoryChanged);
}

void SyncEngine::setTotalHistorySynced(qint64 value)
{
    assign(this, m_totalHistorySynced, value, &SyncEngine::totalHistorySyncedChanged);
}

void SyncEngine::setEnabledBrowserProfileCount(qint64 value)
{
    assign(this, m_enabledBrowserProfileCount, value, &SyncEngine::enabledBrowserProfileCountChanged);
}

void SyncEngine::setUnsendableScreenshotCount(qint64 value)
{
    assign(this, m_unsendableScreenshotCount, value, &SyncEngine::unsendableScreenshotCountChanged);
}

void SyncEngine::setSyncInterval(double seconds)
{
    assign(this, m_syncInterval, seconds, &SyncEngine::syncIntervalChanged);
    // Every assignment counts, even of the same value: the timer restarts.
    if (m_scheduler->hasTimer())
        startPeriodicSync();
}

void SyncEngine::updateStatus()
{
    const SyncStatus next
        = SyncStatus::decide({m_isAuthenticated, isSyncing(), m_isSyncingHistory, isPaused(), m_lastError,
                              m_service.unreachableAddress(), m_service.unreachableIsLocal(), m_service.signInRevoked(),
                              m_credentialStoreMissing, m_unsendableScreenshotCount});
    assign(this, m_status, next, &SyncEngine::statusChanged);
}

void SyncEngine::applyServiceContact(const ServiceContact &contact)
{
    if (contact.notSent)
        setLastError(*contact.notSent);
    m_service.apply(contact, m_store->config().apiEndpoint);
    if (contact.reached) {
        const QDateTime now = SyncPoint::truncateToSeconds(QDateTime::currentDateTimeUtc());
        m_store->update([&now](Config::Data &config) { config.lastSyncedAt = now; });
        assign(this, m_lastSyncedAt, now, &SyncEngine::lastSyncedAtChanged);
    }
    updateStatus();
}

void SyncEngine::signOutRevoked()
{
    // Before the sign-in state changes, so the status goes straight to the reason.
    m_service.revokeSignIn();
    forgetAccount();
    setLastError(EngineMessages::authenticationFailed());
    setIsAuthenticated(false);
    updateStatus();
}

void SyncEngine::forgetAccount()
{
    if (m_service.forgetAccount())
        Q_EMIT accountNameChanged();
}

void SyncEngine::prependRecentUpload(const RecentUpload &upload)
{
    m_recentUploads.prepend(upload);
    if (m_recentUploads.size() > kRecentUploadLimit)
        m_recentUploads.resize(kRecentUploadLimit);
    Q_EMIT recentUploadsChanged();
}

// --- The runs ---------------------------------------------------------------

QCoro::Task<> SyncEngine::runSync()
{
    if (m_screenshotRun != ScreenshotRunState::idle || isPaused())
        co_return;
    const std::optional<QString> token = m_services.credentials->getToken();
    if (!token) {
        setIsAuthenticated(false);
        co_return;
    }
    if (!ensureTracker() || m_service.askedToWait())
        co_return;

    // Claimed before the access wait: a second run started meanwhile sees it.
    setScreenshotRunState(ScreenshotRunState::askingForAccess);
    QPointer<SyncEngine> self(this);
    if (!m_photosAccessGranted) {
        QCoro::Task<bool> asking = m_services.screenshots->requestAccess();
        const bool granted = co_await asking;
        if (!self)
            co_return;
        setPhotosAccessGranted(granted);
        if (!granted) {
            setLastError(EngineMessages::screenshotsAccessDenied());
            setScreenshotRunState(ScreenshotRunState::idle);
            co_return;
        }
    }

    setScreenshotRunState(ScreenshotRunState::running);
    setLastError({});

    const Config::Data config = m_store->config();
    const bool firstRun = isFirstRun();
    debugLog(QStringLiteral("runSync start"),
             {{QStringLiteral("firstRun"), firstRun},
              {QStringLiteral("lastSyncDate"),
               config.lastSyncDate ? IsoDate::formatDescription(*config.lastSyncDate) : QStringLiteral("nil")},
              {QStringLiteral("trackerCount"), trackerCount()}});

    ScreenshotRun::Settings settings{config.apiEndpoint, *token, config.deviceName, {}, {}, m_services.timeouts};
    if (!firstRun && config.lastSyncDate) {
        settings.since = config.lastSyncDate->addSecs(-kScanOverlapSeconds);
        // The overlap never reaches what the first run chose to leave.
        if (const std::optional<QDateTime> floor = m_store->firstRunFloor(); floor && *settings.since < *floor)
            settings.since = floor;
    } else {
        settings.limit = kFirstRunLimit;
    }
    // A child, so that it stops with the engine.
    QPointer<ScreenshotRun> run
        = new ScreenshotRun(m_services.screenshots, m_store->tracker(), std::move(settings), this);
    connect(run, &ScreenshotRun::uploaded, this, [this](const RecentUpload &upload, bool newlyRecorded) {
        // The count moves with the list, not at the end of the run; counted
        // along rather than over the whole table after every upload.
        if (newlyRecorded)
            setTotalSynced(m_totalSynced + 1);
        prependRecentUpload(upload);
    });
    connect(run, &ScreenshotRun::authorizationLost, this, &SyncEngine::signOutRevoked);
    QCoro::Task<ScreenshotRun::Result> running = run->run();
    const ScreenshotRun::Result result = co_await running;
    if (!self)
        co_return;
    delete run;

    if (result.firstRunFloor)
        m_store->setFirstRunFloor(result.firstRunFloor);
    if (result.nothingToSend) {
        setScreenshotRunState(ScreenshotRunState::idle);
        saveLastSyncDate(*result.syncPoint);
        co_return;
    }
    setUnsendableScreenshotCount(m_store->givenUpCount());
    if (result.syncPoint)
        saveLastSyncDate(*result.syncPoint);
    const qint64 count = trackerCount();
    setTotalSynced(count);
    // A refused token is not a sync, though the service answered.
    if (!result.authorizationLost)
        applyServiceContact(result.contact);
    setScreenshotRunState(ScreenshotRunState::idle);
    debugLog(QStringLiteral("runSync complete"),
             {{QStringLiteral("uploaded"), result.uploaded},
              {QStringLiteral("authFailed"), result.authorizationLost},
              {QStringLiteral("totalSynced"), count}});
}

void SyncEngine::saveLastSyncDate(const QDateTime &date)
{
    m_store->update([&date](Config::Data &config) { config.lastSyncDate = date; });
    setLastSyncDate(date);
}

QCoro::Task<> SyncEngine::runHistorySync()
{
    if (m_isSyncingHistory || isPaused() || m_service.askedToWait())
        co_return;
    const std::optional<QString> token = m_services.credentials->getToken();
    if (!token)
        co_return;
    setFullDiskAccessGranted(m_services.fullDiskAccess->hasFullDiskAccess());
    if (!m_fullDiskAccessGranted)
        co_return;
    const Config::Data config = m_store->config();
    if (config.enabledBrowserProfiles.isEmpty())
        co_return;

    setIsSyncingHistory(true);
    QPointer<SyncEngine> self(this);
    const QDateTime lookbackFloor
        = QDateTime::currentDateTimeUtc().addSecs(-qint64(config.historyLookbackDays) * 86400);
    // Without the tracker the run goes on from config.json's points.
    ensureTracker();
    HistoryRun::Settings settings{config.apiEndpoint,
                                  *token,
                                  deviceIdFor(config),
                                  config.enabledBrowserProfiles,
                                  m_store->historyPoints(config.enabledBrowserProfiles),
                                  lookbackFloor,
                                  m_services.timeouts,
                                  NeverKeepSitesCopy(m_services.trackerPath)};
    // A child, so that it stops with the engine.
    QPointer<HistoryRun> run = new HistoryRun(std::move(settings), this);
    // Each profile's visits count as soon as they are sent.
    connect(run, &HistoryRun::visitsSent, this,
            [this](qint64 count) { setTotalHistorySynced(m_totalHistorySynced + count); });
    QCoro::Task<HistoryRun::Result> running = run->run();
    const HistoryRun::Result result = co_await running;
    if (!self)
        co_return;
    delete run;

    if (result.authorizationLost)
        signOutRevoked();
    // Only points that move forward are written.
    m_store->saveHistoryPoints(result.advanced, m_totalHistorySynced);
    if (m_isAuthenticated)
        applyServiceContact(result.contact);
    debugLog(
        QStringLiteral("runHistorySync complete"),
        {{QStringLiteral("profiles"), config.enabledBrowserProfiles.size()}, {QStringLiteral("acked"), result.acked}});
    setIsSyncingHistory(false);
}

QCoro::Task<> SyncEngine::updateEnabledBrowserProfiles(QList<BrowserProfileRef> profiles)
{
    m_store->update([&profiles](Config::Data &config) { config.enabledBrowserProfiles = profiles; });
    const Config::Data config = m_store->config();
    setEnabledBrowserProfileCount(profiles.size());

    const std::optional<QString> token = m_services.credentials->getToken();
    if (!token)
        co_return;
    const HistoryUploader uploader(config.apiEndpoint, *token, m_services.timeouts);
    const QString deviceId = deviceIdFor(config);
    QList<BrowserProfileSyncState> states;
    for (const BrowserProfileRef &profile : profiles)
        states.append(
            {BrowserKinds::rawValue(profile.browser), profile.profileDir, profile.displayName, deviceId, true});
    QCoro::Task<ServiceAttempt<void>> reporting = uploader.syncProfiles(states);
    const ServiceAttempt<void> reported = co_await reporting;
    if (reported.error)
        debugLog(QStringLiteral("syncProfiles error"), {{QStringLiteral("error"), reported.error->description()}});
}

// --- Scheduling, pause, sign-in --------------------------------------------

QCoro::Task<bool> SyncEngine::requestScreenshotAccess()
{
    QPointer<SyncEngine> self(this);
    const bool granted = co_await m_services.screenshots->requestAccess();
    if (self)
        setPhotosAccessGranted(granted);
    co_return granted;
}

QCoro::Task<bool> SyncEngine::checkSignIn()
{
    const std::optional<QString> token = m_services.credentials->getToken();
    if (!token) {
        setIsAuthenticated(false);
        co_return false;
    }
    QPointer<SyncEngine> self(this);
    const QString apiEndpoint = m_store->config().apiEndpoint;
    assign(this, m_serviceAddress, ServiceState::serviceAddress(apiEndpoint), &SyncEngine::serviceAddressChanged);
    const ServiceAttempt<SignedInAccount> checked
        = co_await SignInCheck::verify(apiEndpoint, *token, m_services.timeouts);
    if (!self)
        co_return false;
    // Signed out, or signed in anew, while the answer was on its way: it
    // speaks of a token that is no longer the one in use.
    if (!m_isAuthenticated || m_services.credentials->getToken() != token)
        co_return false;
    ServiceContact contact;
    contact.note(checked);
    switch (ServiceState::readSignInAnswer(checked)) {
    case ServiceState::SignInAnswer::revoked:
        signOutRevoked();
        co_return false;
    case ServiceState::SignInAnswer::busy:
        m_service.waitFor(contact);
        co_return false;
    case ServiceState::SignInAnswer::noAnswer:
        applyServiceContact(contact);
        co_return false;
    case ServiceState::SignInAnswer::accepted:
        break;
    }
    if (m_service.noteAccount(checked))
        Q_EMIT accountNameChanged();
    m_service.apply(contact, m_store->config().apiEndpoint);
    updateStatus();
    co_return true;
}

QCoro::Task<> SyncEngine::periodicSync(bool askForAccess)
{
    QPointer<SyncEngine> self(this);
    if (askForAccess) {
        co_await requestScreenshotAccess();
        if (!self)
            co_return;
    }
    // Paused or signed out, the runs return at once; nothing to ask then.
    if (isPaused() || !m_isAuthenticated)
        co_return;
    // A revoked token or a service that is down shows now, even when there
    // is nothing new to send.
    const bool signedIn = co_await checkSignIn();
    if (!self || !signedIn)
        co_return;
    co_await runSync();
    if (!self)
        co_return;
    co_await runHistorySync();
    if (!self)
        co_return;
    // The check reached the service; unless a run found it gone since, this
    // was a sync even when there was nothing new to send.
    if (m_isAuthenticated && m_service.unreachableAddress().isEmpty()) {
        ServiceContact reached;
        reached.reached = true;
        applyServiceContact(reached);
    }
}

void SyncEngine::startPeriodicSync()
{
    m_scheduler->stopTimer();
    periodicSync(true);
    m_scheduler->startTimer(m_syncInterval);
}

void SyncEngine::togglePause()
{
    m_scheduler->setPaused(!isPaused());
    if (isPaused()) {
        m_scheduler->stopTimer();
        return;
    }
    startPeriodicSync();
    runSync();
}

QCoro::Task<> SyncEngine::signedInSync()
{
    startPeriodicSync();
    co_await runSync();
}

void SyncEngine::handleAuthSuccess()
{
    m_service.forgetRevokedSignIn();
    // The new token may be another account's; the check names it.
    forgetAccount();
    m_credentialStoreMissing = false;
    setIsAuthenticated(true);
    setLastError({});
    updateStatus();
    signedInSync();
}

void SyncEngine::signOut()
{
    m_scheduler->stopTimer();
    m_services.credentials->deleteToken();
    m_service.forgetRevokedSignIn();
    forgetAccount();
    m_credentialStoreMissing = false;
    setIsAuthenticated(false);
    if (!m_recentUploads.isEmpty()) {
        m_recentUploads.clear();
        Q_EMIT recentUploadsChanged();
    }
    setLastError({});
    updateStatus();
}

void SyncEngine::setLaunchAtLogin(bool enabled)
{
    QString reason;
    if (m_services.loginItem->setEnabled(enabled, reason))
        setLaunchAtLoginValue(enabled);
    else
        setLastError(EngineMessages::loginItemFailed(reason));
}

void SyncEngine::markOnboardingComplete()
{
    m_store->update([](Config::Data &config) { config.hasCompletedOnboarding = true; });
}

void SyncEngine::syncNow()
{
    periodicSync(false);
}

void SyncEngine::reportCredentialStoreUnavailable()
{
    m_credentialStoreMissing = true;
    updateStatus();
}

void SyncEngine::askForScreenshotAccess()
{
    requestScreenshotAccess();
}

void SyncEngine::startScreenshotSync()
{
    runSync();
}

void SyncEngine::watchScreenshotLibrary()
{
    // The library emits on a thread of its own; the scheduler takes the
    // change over to the main thread itself.
    connect(m_services.screenshots, &ScreenshotLibrary::libraryChanged, m_scheduler, &SyncScheduler::libraryDidChange,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

QCoro::Task<> SyncEngine::profilesThenHistory(QList<BrowserProfileRef> profiles)
{
    QPointer<SyncEngine> self(this);
    co_await updateEnabledBrowserProfiles(profiles);
    if (self)
        co_await runHistorySync();
}

void SyncEngine::saveBrowserProfilesAndSync(const QList<BrowserProfileRef> &profiles)
{
    profilesThenHistory(profiles);
}

void SyncEngine::refreshFullDiskAccess()
{
    setFullDiskAccessGranted(m_services.fullDiskAccess->hasFullDiskAccess());
}
