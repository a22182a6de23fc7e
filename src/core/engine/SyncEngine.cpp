#include "SyncEngine.h"

#include "DeviceId.h"
#include "EngineMessages.h"
#include "HistoryRun.h"
#include "ScreenshotRun.h"
#include "ServiceContact.h"
#include "SyncPoint.h"
#include "core/common/IsoDate.h"
#include "core/log/DebugLog.h"
#include "core/ports/CredentialStore.h"
#include "core/ports/FullDiskAccessProbe.h"
#include "core/ports/LoginItem.h"
#include "core/ports/ScreenshotLibrary.h"
#include "core/service/HistoryUploader.h"
#include "core/service/ServiceRequest.h"
#include "core/service/SignInCheck.h"
#include "core/settings/Config.h"
#include "core/sync/SyncTracker.h"

#include <QDir>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

SyncEngine::SyncEngine(const Services &services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    Q_ASSERT(m_services.credentials && m_services.screenshots && m_services.loginItem && m_services.fullDiskAccess);
    if (m_services.trackerPath.isEmpty())
        m_services.trackerPath = QDir(Config::configDir()).filePath(QStringLiteral("sync.db"));
    ensureTracker();
    m_isAuthenticated = m_services.credentials->getToken().has_value();
    const Config::Data config = Config::load();
    if (config.lastSyncDate)
        m_lastSyncDate = *config.lastSyncDate;
    m_totalSynced = trackerCount();
    m_unsendableScreenshotCount = m_tracker ? m_tracker->givenUpCount() : 0;
    m_launchAtLogin = m_services.loginItem->isEnabled();
    m_fullDiskAccessGranted = m_services.fullDiskAccess->hasFullDiskAccess();
    m_enabledBrowserProfileCount = config.enabledBrowserProfiles.size();
    if (config.lastSyncedAt)
        m_lastSyncedAt = *config.lastSyncedAt;
    m_totalHistorySynced = config.totalHistorySynced;

    for (auto signal :
         {&SyncEngine::isAuthenticatedChanged, &SyncEngine::isSyncingChanged, &SyncEngine::isSyncingHistoryChanged,
          &SyncEngine::isPausedChanged, &SyncEngine::lastErrorChanged})
        connect(this, signal, this, &SyncEngine::updateStatus);
    m_status = SyncStatus::decide({m_isAuthenticated, false, false, false, m_lastError, {}, false, false, false});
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

bool SyncEngine::isFirstRun() const
{
    if (trackerCount() > 0)
        return false;
    return !m_lastSyncDate.isValid();
}

int SyncEngine::syncTimerIntervalMs() const
{
    return m_syncTimer ? m_syncTimer->interval() : 0;
}

bool SyncEngine::ensureTracker()
{
    if (m_tracker && m_tracker->isOpen())
        return true;
    m_tracker = std::make_shared<SyncTracker>(m_services.trackerPath);
    if (m_tracker->isOpen())
        return true;
    setLastError(m_tracker->openError());
    return false;
}

qint64 SyncEngine::trackerCount() const
{
    return m_tracker ? m_tracker->count() : 0;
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

void SyncEngine::setIsSyncing(bool value)
{
    assign(this, m_isSyncing, value, &SyncEngine::isSyncingChanged);
}

void SyncEngine::setIsPaused(bool value)
{
    assign(this, m_isPaused, value, &SyncEngine::isPausedChanged);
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

void SyncEngine::waitForService(const ServiceContact &contact)
{
    if (contact.retryNotBefore && (!m_retryNotBefore.isValid() || m_retryNotBefore < *contact.retryNotBefore))
        m_retryNotBefore = *contact.retryNotBefore;
}

bool SyncEngine::serviceAskedToWait() const
{
    if (!m_retryNotBefore.isValid() || QDateTime::currentDateTimeUtc() >= m_retryNotBefore)
        return false;
    debugLog(QStringLiteral("service asked to wait"),
             {{QStringLiteral("until"), IsoDate::formatWholeSeconds(m_retryNotBefore)}});
    return true;
}

void SyncEngine::setSyncInterval(double seconds)
{
    assign(this, m_syncInterval, seconds, &SyncEngine::syncIntervalChanged);
    // Every assignment counts, even of the same value: the timer restarts.
    if (m_syncTimer)
        startPeriodicSync();
}

void SyncEngine::updateStatus()
{
    const SyncStatus next
        = SyncStatus::decide({m_isAuthenticated, m_isSyncing, m_isSyncingHistory, m_isPaused, m_lastError,
                              m_unreachableAddress, m_unreachableIsLocal, m_signInRevoked, m_credentialStoreMissing});
    assign(this, m_status, next, &SyncEngine::statusChanged);
}

namespace {

// host:port as the user would type it, with the scheme's port when none is given.
QString serviceAddress(const QUrl &url)
{
    const QString host = url.host();
    const int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
    const QString shownHost = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

} // namespace

void SyncEngine::applyServiceContact(const ServiceContact &contact)
{
    if (contact.notSent)
        setLastError(*contact.notSent);
    waitForService(contact);
    if (contact.reached) {
        m_unreachableAddress.clear();
        const QDateTime now = SyncPoint::truncateToSeconds(QDateTime::currentDateTimeUtc());
        Config::Data latest = Config::load();
        latest.lastSyncedAt = now;
        Config::save(latest);
        assign(this, m_lastSyncedAt, now, &SyncEngine::lastSyncedAtChanged);
    } else if (contact.unreachable) {
        const QUrl url(Config::load().apiEndpoint);
        m_unreachableAddress = serviceAddress(url);
        m_unreachableIsLocal = ServiceRequest::isLoopbackHost(url.host());
    }
    updateStatus();
}

void SyncEngine::signOutRevoked()
{
    // Before the sign-in state changes, so the status goes straight to the reason.
    m_signInRevoked = true;
    m_unreachableAddress.clear();
    setLastError(EngineMessages::authenticationFailed());
    setIsAuthenticated(false);
    updateStatus();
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
    if (m_isSyncing || m_screenshotRunClaimed || m_isPaused)
        co_return;
    const std::optional<QString> token = m_services.credentials->getToken();
    if (!token) {
        setIsAuthenticated(false);
        co_return;
    }
    if (!ensureTracker() || serviceAskedToWait())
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

    ScreenshotRun::Settings settings{config.apiEndpoint, *token, config.deviceName, {}, {}, m_services.timeouts};
    if (!firstRun && config.lastSyncDate)
        settings.since = config.lastSyncDate->addSecs(-kScanOverlapSeconds);
    else
        settings.limit = kFirstRunLimit;
    // A child, so that it stops with the engine.
    QPointer<ScreenshotRun> run = new ScreenshotRun(m_services.screenshots, m_tracker, std::move(settings), this);
    connect(run, &ScreenshotRun::uploaded, this, [this](const RecentUpload &upload) {
        // The count moves with the list, not at the end of the run.
        setTotalSynced(trackerCount());
        prependRecentUpload(upload);
    });
    connect(run, &ScreenshotRun::authorizationLost, this, &SyncEngine::signOutRevoked);
    QCoro::Task<ScreenshotRun::Result> running = run->run();
    const ScreenshotRun::Result result = co_await running;
    if (!self)
        co_return;
    delete run;

    if (result.nothingToSend) {
        setIsSyncing(false);
        m_screenshotRunClaimed = false;
        saveLastSyncDate(*result.syncPoint);
        co_return;
    }
    setUnsendableScreenshotCount(m_tracker->givenUpCount());
    if (result.syncPoint)
        saveLastSyncDate(*result.syncPoint);
    const qint64 count = trackerCount();
    setTotalSynced(count);
    // A refused token is not a sync, though the service answered.
    if (!result.authorizationLost)
        applyServiceContact(result.contact);
    setIsSyncing(false);
    m_screenshotRunClaimed = false;
    debugLog(QStringLiteral("runSync complete"),
             {{QStringLiteral("uploaded"), result.uploaded},
              {QStringLiteral("authFailed"), result.authorizationLost},
              {QStringLiteral("totalSynced"), count}});
}

void SyncEngine::saveLastSyncDate(const QDateTime &date)
{
    // Re-loaded here: other operations may have saved their fields while
    // the run was waiting.
    Config::Data latest = Config::load();
    latest.lastSyncDate = date;
    Config::save(latest);
    setLastSyncDate(date);
}

QCoro::Task<> SyncEngine::runHistorySync()
{
    if (m_isSyncingHistory || m_isPaused || serviceAskedToWait())
        co_return;
    const std::optional<QString> token = m_services.credentials->getToken();
    if (!token)
        co_return;
    setFullDiskAccessGranted(m_services.fullDiskAccess->hasFullDiskAccess());
    if (!m_fullDiskAccessGranted)
        co_return;
    const Config::Data config = Config::load();
    if (config.enabledBrowserProfiles.isEmpty())
        co_return;

    setIsSyncingHistory(true);
    QPointer<SyncEngine> self(this);
    const QDateTime lookbackFloor
        = QDateTime::currentDateTimeUtc().addSecs(-qint64(config.historyLookbackDays) * 86400);
    // The tracker's exact point, unless config.json's whole second is later
    // (written by a version that kept no other).
    QMap<QString, QDateTime> points = config.lastHistorySyncPerProfile;
    if (ensureTracker()) {
        for (const BrowserProfileRef &profile : config.enabledBrowserProfiles) {
            const std::optional<QDateTime> exact = m_tracker->historyPoint(profile.id());
            const auto saved = points.constFind(profile.id());
            if (exact && (saved == points.cend() || *saved < *exact))
                points.insert(profile.id(), *exact);
        }
    }
    HistoryRun::Settings settings{
        config.apiEndpoint, *token, deviceIdFor(config), config.enabledBrowserProfiles, points, lookbackFloor,
        m_services.timeouts};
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
    saveHistoryPoints(result.advanced);
    if (m_isAuthenticated)
        applyServiceContact(result.contact);
    debugLog(
        QStringLiteral("runHistorySync complete"),
        {{QStringLiteral("profiles"), config.enabledBrowserProfiles.size()}, {QStringLiteral("acked"), result.acked}});
    setIsSyncingHistory(false);
}

void SyncEngine::saveHistoryPoints(const QMap<QString, QDateTime> &advanced)
{
    // Re-loaded so that what others saved meanwhile (the profile list, the
    // screenshot run's date, the onboarding flag) stays; only the points
    // this run moved are written, and never backwards.
    Config::Data latest = Config::load();
    for (auto it = advanced.cbegin(); it != advanced.cend(); ++it) {
        if (m_tracker)
            m_tracker->saveHistoryPoint(it.key(), it.value());
        const QDateTime point = SyncPoint::savableHistoryPoint(it.value());
        const auto current = latest.lastHistorySyncPerProfile.constFind(it.key());
        if (current == latest.lastHistorySyncPerProfile.cend() || *current < point)
            latest.lastHistorySyncPerProfile.insert(it.key(), point);
    }
    latest.totalHistorySynced = m_totalHistorySynced;
    Config::save(latest);
}

QCoro::Task<> SyncEngine::updateEnabledBrowserProfiles(QList<BrowserProfileRef> profiles)
{
    Config::Data config = Config::load();
    config.enabledBrowserProfiles = profiles;
    Config::save(config);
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
    const ServiceAttempt<void> checked
        = co_await SignInCheck::verify(Config::load().apiEndpoint, *token, m_services.timeouts);
    if (!self)
        co_return false;
    // Signed out, or signed in anew, while the answer was on its way: it
    // speaks of a token that is no longer the one in use.
    if (!m_isAuthenticated || m_services.credentials->getToken() != token)
        co_return false;
    if (checked.isUnauthorized()) {
        signOutRevoked();
        co_return false;
    }
    ServiceContact contact;
    contact.note(checked);
    if (checked.error && checked.error->isBusy()) {
        waitForService(contact);
        co_return false;
    }
    if (!contact.reached) {
        applyServiceContact(contact);
        co_return false;
    }
    m_unreachableAddress.clear();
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
    if (m_isPaused || !m_isAuthenticated)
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
    if (m_isAuthenticated && m_unreachableAddress.isEmpty()) {
        ServiceContact reached;
        reached.reached = true;
        applyServiceContact(reached);
    }
}

void SyncEngine::stopTimer()
{
    delete m_syncTimer;
    m_syncTimer = nullptr;
}

void SyncEngine::startPeriodicSync()
{
    stopTimer();
    periodicSync(true);
    m_syncTimer = new QTimer(this);
    // The value itself is not clamped; the timer only needs a period it can
    // hold (a non-positive or absurd one would spin or overflow).
    const double ms = std::isfinite(m_syncInterval) ? m_syncInterval * 1000.0 : 0.0;
    m_syncTimer->setInterval(int(std::clamp(ms, 1.0, double(std::numeric_limits<int>::max()))));
    connect(m_syncTimer, &QTimer::timeout, this, [this] { periodicSync(false); });
    m_syncTimer->start();
}

void SyncEngine::togglePause()
{
    setIsPaused(!m_isPaused);
    if (m_isPaused) {
        stopTimer();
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
    m_signInRevoked = false;
    m_credentialStoreMissing = false;
    setIsAuthenticated(true);
    setLastError({});
    updateStatus();
    signedInSync();
}

void SyncEngine::signOut()
{
    stopTimer();
    m_services.credentials->deleteToken();
    m_signInRevoked = false;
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
    Config::Data config = Config::load();
    config.hasCompletedOnboarding = true;
    Config::save(config);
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
