#include "SyncEngine.h"

#include "EngineMessages.h"
#include "ServiceContact.h"
#include "SyncPoint.h"
#include "core/ports/CredentialStore.h"
#include "core/ports/FullDiskAccessProbe.h"
#include "core/ports/LoginItem.h"
#include "core/ports/ScreenshotLibrary.h"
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
    m_tracker = std::make_unique<SyncTracker>(m_services.trackerPath);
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
    QCoro::Task<> call = SignInCheck::verify(Config::load().apiEndpoint, *token);
    const ServiceAttempt<void> checked = co_await ServiceAttempts::attempt(std::move(call));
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
