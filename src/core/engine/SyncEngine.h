#pragma once

#include "RecentUpload.h"
#include "ServiceState.h"
#include "SyncStatus.h"
#include "core/common/BrowserProfileRef.h"
#include "core/service/ServiceTimeouts.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <QCoroTask>

#include <memory>

class CredentialStore;
class EngineStore;
class FullDiskAccessProbe;
class LoginItem;
class ScreenshotLibrary;
class SyncScheduler;

// The one object that owns what the user sees of syncing and runs the
// screenshot and history pipelines. What it keeps between runs is in its
// EngineStore, what it knows of the service in its ServiceState, and when it
// syncs on its own is its SyncScheduler's business; the views bind to this
// object alone.
//
// Confined to the main thread: every property changes there, and its NOTIFY
// signal is emitted only when the value really changes. Work that leaves the
// main thread (file reads, request bodies, history scans) never touches the
// engine; its results are applied here.
//
// Operations never throw; a failure the user must see becomes lastError,
// everything else goes to the debug log.
class SyncEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY isSyncingChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    // Invalid while no screenshot run has completed.
    Q_PROPERTY(QDateTime lastSyncDate READ lastSyncDate NOTIFY lastSyncDateChanged)
    Q_PROPERTY(qint64 totalSynced READ totalSynced NOTIFY totalSyncedChanged)
    // RecentUpload values, newest first, at most 20.
    Q_PROPERTY(QVariantList recentUploads READ recentUploads NOTIFY recentUploadsChanged)
    // Empty when there is nothing to show.
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool photosAccessGranted READ photosAccessGranted WRITE setPhotosAccessGranted NOTIFY
                   photosAccessGrantedChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    Q_PROPERTY(bool fullDiskAccessGranted READ fullDiskAccessGranted WRITE setFullDiskAccessGranted NOTIFY
                   fullDiskAccessGrantedChanged)
    Q_PROPERTY(bool isSyncingHistory READ isSyncingHistory NOTIFY isSyncingHistoryChanged)
    Q_PROPERTY(qint64 totalHistorySynced READ totalHistorySynced NOTIFY totalHistorySyncedChanged)
    Q_PROPERTY(
        qint64 enabledBrowserProfileCount READ enabledBrowserProfileCount NOTIFY enabledBrowserProfileCountChanged)
    // Seconds. Every assignment restarts a running timer (and syncs at once);
    // without a timer only the value changes.
    Q_PROPERTY(double syncInterval READ syncInterval WRITE setSyncInterval NOTIFY syncIntervalChanged)
    // The one status the panel and the tray show, with its colour and what helps.
    Q_PROPERTY(SyncStatus status READ status NOTIFY statusChanged)
    // When the last run that reached the service finished ("last sync");
    // invalid until one did. Kept in config.json.
    Q_PROPERTY(QDateTime lastSyncedAt READ lastSyncedAt NOTIFY lastSyncedAtChanged)
    // Screenshots given up for good: refused by the service, or failing
    // again and again over a day. Kept in the tracker.
    Q_PROPERTY(qint64 unsendableScreenshotCount READ unsendableScreenshotCount NOTIFY unsendableScreenshotCountChanged)
    // Who the service says the sign-in is ("Signed in as NAME"); empty until
    // a sign-in check names someone, and for a service from before accounts.
    Q_PROPERTY(QString accountName READ accountName NOTIFY accountNameChanged)
    // "Signed in as NAME", or "Signed in" while no name is known.
    Q_PROPERTY(QString signedInAs READ signedInAs NOTIFY accountNameChanged)
    // The service's host:port, as the user would type it.
    Q_PROPERTY(QString serviceAddress READ serviceAddress NOTIFY serviceAddressChanged)

public:
    // The platform services the engine uses, owned by the caller and alive
    // as long as the engine.
    struct Services
    {
        CredentialStore *credentials = nullptr;
        ScreenshotLibrary *screenshots = nullptr;
        LoginItem *loginItem = nullptr;
        FullDiskAccessProbe *fullDiskAccess = nullptr;
        // sync.db; empty means ~/.halvest/sync.db.
        QString trackerPath;
        ServiceTimeouts timeouts;
    };

    static constexpr qint64 kFirstRunLimit = 10;
    // How far before the saved point a screenshot run scans again. A tool
    // that writes a hidden file and renames it when done gives the finished
    // file the hidden one's birth time, which may lie before a run that fell
    // in between; the tracker drops what was sent already.
    static constexpr qint64 kScanOverlapSeconds = 5 * 60;
    static constexpr qsizetype kRecentUploadLimit = 20;
    static constexpr double kDefaultSyncInterval = 900.0;

    // Reads the stored token's presence, the configuration, the tracker's
    // count, the login item and the access probe; starts no sync.
    explicit SyncEngine(const Services &services, QObject *parent = nullptr);
    ~SyncEngine() override;

    bool isAuthenticated() const { return m_isAuthenticated; }
    bool isSyncing() const { return m_screenshotRun == ScreenshotRunState::running; }
    bool isPaused() const;
    QDateTime lastSyncDate() const { return m_lastSyncDate; }
    qint64 totalSynced() const { return m_totalSynced; }
    QVariantList recentUploads() const;
    const QList<RecentUpload> &recentUploadList() const { return m_recentUploads; }
    QString lastError() const { return m_lastError; }
    bool photosAccessGranted() const { return m_photosAccessGranted; }
    void setPhotosAccessGranted(bool granted);
    bool launchAtLogin() const { return m_launchAtLogin; }
    bool fullDiskAccessGranted() const { return m_fullDiskAccessGranted; }
    void setFullDiskAccessGranted(bool granted);
    bool isSyncingHistory() const { return m_isSyncingHistory; }
    qint64 totalHistorySynced() const { return m_totalHistorySynced; }
    qint64 enabledBrowserProfileCount() const { return m_enabledBrowserProfileCount; }
    double syncInterval() const { return m_syncInterval; }
    void setSyncInterval(double seconds);
    SyncStatus status() const { return m_status; }
    QDateTime lastSyncedAt() const { return m_lastSyncedAt; }
    qint64 unsendableScreenshotCount() const { return m_unsendableScreenshotCount; }
    QString accountName() const { return m_service.accountName(); }
    QString signedInAs() const;
    QString serviceAddress() const { return m_serviceAddress; }

    // No tracker rows (or none readable) and no last sync date.
    bool isFirstRun() const;
    // Whether the periodic timer exists, and its period.
    bool hasSyncTimer() const;
    int syncTimerIntervalMs() const;
    SyncScheduler &scheduler() const { return *m_scheduler; }

    // The library the runs read, and the store the application's delegate
    // saves a new token in.
    ScreenshotLibrary &screenshotLibrary() const { return *m_services.screenshots; }
    CredentialStore &credentialStore() const { return *m_services.credentials; }

    // One screenshot run: new screenshots are analysed and uploaded, at most
    // four at a time.
    QCoro::Task<> runSync();
    // One history run over the enabled browser profiles, one at a time.
    QCoro::Task<> runHistorySync();
    // Saves the choice of profiles and reports it to the service.
    QCoro::Task<> updateEnabledBrowserProfiles(QList<BrowserProfileRef> profiles);
    // Asks for access to the screenshots and stores the answer in
    // photosAccessGranted.
    QCoro::Task<bool> requestScreenshotAccess();

    // Restarts the periodic timer and syncs at once (access, screenshots, history).
    Q_INVOKABLE void startPeriodicSync();
    Q_INVOKABLE void togglePause();
    // After a new token was stored: signed in, error cleared, syncing.
    Q_INVOKABLE void handleAuthSuccess();
    // Deletes the token; counts, dates and the tracker stay.
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    Q_INVOKABLE void markOnboardingComplete();
    // The dashboard's "Sync now": the sign-in check, one screenshot run,
    // then one history run.
    Q_INVOKABLE void syncNow();
    // One cheap call that asks the service who the token signs in as, which
    // tells whether it still takes the token (and answers at all) and names
    // the account; a refused token signs out with the reason shown. True
    // when the runs may go on.
    QCoro::Task<bool> checkSignIn();
    // A token from a sign-in could not be stored: the desktop's keyring is
    // missing, locked or refused. Shown on the sign-in screens until a
    // sign-in succeeds.
    void reportCredentialStoreUnavailable();

    // Fire-and-forget forms of the coroutines above, for views and the
    // delegate, which cannot await:
    // requestScreenshotAccess(), e.g. from the onboarding's access step.
    Q_INVOKABLE void askForScreenshotAccess();
    // runSync() alone.
    Q_INVOKABLE void startScreenshotSync();
    // From now on, a change of the screenshot library starts a screenshot
    // run once the library has been quiet for the scheduler's debounce.
    void watchScreenshotLibrary();
    // updateEnabledBrowserProfiles(), then one history run (the onboarding's
    // profile step on "Finish").
    void saveBrowserProfilesAndSync(const QList<BrowserProfileRef> &profiles);
    // Runs the browser-data access probe and stores its answer in
    // fullDiskAccessGranted (the dashboard and settings refresh it).
    Q_INVOKABLE void refreshFullDiskAccess();

Q_SIGNALS:
    void isAuthenticatedChanged();
    void isSyncingChanged();
    void isPausedChanged();
    void lastSyncDateChanged();
    void totalSyncedChanged();
    void recentUploadsChanged();
    void lastErrorChanged();
    void photosAccessGrantedChanged();
    void launchAtLoginChanged();
    void fullDiskAccessGrantedChanged();
    void isSyncingHistoryChanged();
    void totalHistorySyncedChanged();
    void enabledBrowserProfileCountChanged();
    void syncIntervalChanged();
    void statusChanged();
    void lastSyncedAtChanged();
    void unsendableScreenshotCountChanged();
    void accountNameChanged();
    void serviceAddressChanged();

private:
    // A screenshot run is claimed before the access question, so that two
    // runs cannot both pass it; it shows as syncing only once it runs.
    enum class ScreenshotRunState { idle, askingForAccess, running };

    void setIsAuthenticated(bool value);
    void setScreenshotRunState(ScreenshotRunState state);
    void setLastSyncDate(const QDateTime &value);
    void setTotalSynced(qint64 value);
    void setLastError(const QString &value);
    void setLaunchAtLoginValue(bool value);
    void setIsSyncingHistory(bool value);
    void setTotalHistorySynced(qint64 value);
    void setEnabledBrowserProfileCount(qint64 value);
    void setUnsendableScreenshotCount(qint64 value);

    void updateStatus();
    // Saved in config.json and shown.
    void saveLastSyncDate(const QDateTime &date);
    // Applies what a run found of the service: an answer clears "unreachable"
    // and moves "last sync" to now; no answer at all sets "unreachable".
    void applyServiceContact(const ServiceContact &contact);
    void signOutRevoked();
    void forgetAccount();

    void prependRecentUpload(const RecentUpload &upload);
    // Opens the tracker if it is not open yet; on failure says why in lastError.
    bool ensureTracker();
    qint64 trackerCount() const;

    QCoro::Task<> periodicSync(bool askForAccess);
    QCoro::Task<> signedInSync();
    QCoro::Task<> profilesThenHistory(QList<BrowserProfileRef> profiles);

    Services m_services;
    std::unique_ptr<EngineStore> m_store;
    ServiceState m_service;
    SyncScheduler *m_scheduler;

    bool m_isAuthenticated = false;
    ScreenshotRunState m_screenshotRun = ScreenshotRunState::idle;
    QDateTime m_lastSyncDate;
    qint64 m_totalSynced = 0;
    QList<RecentUpload> m_recentUploads;
    QString m_lastError;
    bool m_photosAccessGranted = false;
    bool m_launchAtLogin = false;
    bool m_fullDiskAccessGranted = false;
    bool m_isSyncingHistory = false;
    qint64 m_totalHistorySynced = 0;
    qint64 m_enabledBrowserProfileCount = 0;
    double m_syncInterval = kDefaultSyncInterval;
    QDateTime m_lastSyncedAt;
    bool m_credentialStoreMissing = false;
    SyncStatus m_status;
    qint64 m_unsendableScreenshotCount = 0;
    QString m_serviceAddress;
};
