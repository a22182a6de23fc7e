// The process's engine, wired to the Linux services. Lives here rather than
// in the engine's library so that the engine never depends on a platform.
#include "BrowserDataAccessProbe.h"
#include "ScreenshotFolderLibrary.h"
#include "SecretServiceCredentialStore.h"
#include "XdgAutostartLoginItem.h"
#include "core/engine/SyncEngine.h"

SyncEngine &SyncEngine::shared()
{
    // Constructed in this order and destroyed in reverse, so the services
    // outlive the engine.
    static SecretServiceCredentialStore credentials;
    static ScreenshotFolderLibrary screenshots;
    static XdgAutostartLoginItem loginItem;
    static BrowserDataAccessProbe fullDiskAccess;
    static SyncEngine engine({&credentials, &screenshots, &loginItem, &fullDiskAccess, {}});
    static const bool watching = [] {
        screenshots.startWatching();
        return true;
    }();
    Q_UNUSED(watching);
    return engine;
}
