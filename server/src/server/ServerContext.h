#pragma once

#include "analysis/Analyzer.h"
#include "auth/AccountStore.h"
#include "auth/FormNonces.h"
#include "auth/MagicLinkStore.h"
#include "auth/SessionStore.h"
#include "auth/TokenStore.h"
#include "routes/DecodeBudget.h"
#include "routes/SessionCheck.h"
#include "settings/ServerSettings.h"
#include "storage/Storage.h"

#include <QThreadPool>
#include <memory>

// The parts of the service, owned by HalvestServer. Each route group is given
// only the parts it uses.
struct ServerContext
{
    ServerContext(ServerSettings serverSettings, std::unique_ptr<Storage> openedStorage)
        : settings(std::move(serverSettings))
        , storage(std::move(openedStorage))
        , accounts(*storage)
        , tokens(*storage)
        , sessions(*storage)
        , magicLinks(*storage)
        , nonces(*storage)
        , sessionCheck(sessions)
        , analyzer(QString(), settings.ocrLanguages)
    { }

    ServerSettings settings;
    std::unique_ptr<Storage> storage;
    AccountStore accounts;
    TokenStore tokens;
    SessionStore sessions;
    MagicLinkStore magicLinks;
    FormNonces nonces;
    SessionCheck sessionCheck;
    Analyzer analyzer;
    DecodeBudget decodeBudget;
    // Checks, OCR and image writes run here, never on the thread that
    // serves requests.
    QThreadPool workers;
    // The dashboard's images and thumbnails: not queued behind analyses that
    // take seconds each.
    QThreadPool fileWorkers;
    // The dashboard's reads that scan a day, a calendar or a page's
    // memories: never on the thread that serves everyone, and not queued
    // behind images being decoded.
    QThreadPool dashboardReaders;
    // Base of links printed to the log; set once the port is known.
    QString baseUrl;
};
