#pragma once

#include "FakeService.h"
#include "FixedAccessProbe.h"
#include "InMemoryCredentialStore.h"
#include "InMemoryLoginItem.h"
#include "InMemoryScreenshotLibrary.h"
#include "core/engine/SyncEngine.h"
#include "core/settings/ConfigData.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

// An engine on in-memory platform services, talking to a real HTTP server
// on 127.0.0.1, with a fresh config.json and tracker. By default the
// service answers like the archive service does for a good token: who the
// account is, its never-keep sites, analyses and uploads.
class EngineFixture
{
public:
    static const QString kToken;

    EngineFixture();
    ~EngineFixture();

    // Builds (or rebuilds) the engine on the services below.
    SyncEngine &makeEngine();
    SyncEngine &engine() { return *m_engine; }
    // Destroys the engine, as quitting the app does.
    void dropEngine() { m_engine.reset(); }
    QString trackerPath() const;

    // A screenshot created minutesAgo before now, readable, with the asset
    // id carried in its bytes so a request tells which one it is.
    ScannedScreenshot addScreenshot(const QString &assetId, int minutesAgo, bool readable = true);
    static QByteArray imageBytes(const QString &assetId);
    // The asset id in a request body built from imageBytes().
    static QString assetIdIn(const QByteArray &body);

    // Requests to one path.
    QList<FakeService::Request> requestsTo(const QString &path) const;

    // Runs one of the engine's coroutines to its end.
    static void wait(QCoro::Task<> task);

    static FakeService::Response analysisAnswer();
    static FakeService::Response storedAnswer();

    FakeService service;
    InMemoryCredentialStore credentials;
    InMemoryScreenshotLibrary library;
    InMemoryLoginItem loginItem;
    FixedAccessProbe access;
    // Used by the next makeEngine().
    ServiceTimeouts timeouts;
    // What the default answers say of the account: its name, and its
    // never-keep sites (none: a service without rules, which answers 404).
    QString accountName = QStringLiteral("alice");
    std::optional<QStringList> neverKeepSites = QStringList();
    // The default answer for the account's routes (/api/account,
    // /api/rules) from the values above; none for any other path.
    std::optional<FakeService::Response> accountAnswer(const FakeService::Request &request) const;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SyncEngine> m_engine;
};

namespace EngineTestSupport {

// Removes config.json so the next load sees the defaults, then saves a
// configuration aimed at the given service.
void resetConfig(const QString &apiEndpoint);
// The lines of the debug log whose message is the given one.
QList<QJsonObject> logLines(const QString &message);
void clearLog();

} // namespace EngineTestSupport
