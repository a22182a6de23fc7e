#pragma once

#include "analysis/Analyzer.h"
#include "auth/FormNonces.h"
#include "auth/MagicLinkStore.h"
#include "auth/SessionStore.h"
#include "auth/TokenStore.h"
#include "settings/ServerSettings.h"
#include "storage/Storage.h"

#include <QThreadPool>
#include <memory>

// What every route needs, owned by HalvestServer and shared by reference.
struct ServerContext
{
    ServerContext(ServerSettings serverSettings, std::unique_ptr<Storage> openedStorage)
        : settings(std::move(serverSettings))
        , storage(std::move(openedStorage))
        , tokens(*storage)
        , sessions(*storage)
        , magicLinks(*storage)
        , analyzer(QString(), settings.ocrLanguages)
    { }

    ServerSettings settings;
    std::unique_ptr<Storage> storage;
    TokenStore tokens;
    SessionStore sessions;
    MagicLinkStore magicLinks;
    FormNonces nonces;
    Analyzer analyzer;
    // OCR and image writes run here, never on the thread that serves requests.
    QThreadPool workers;
    // Base of links printed to the log; set once the port is known.
    QString baseUrl;
};
