#pragma once

#include "BrowserDataAccessProbe.h"
#include "ScreenshotFolderLibrary.h"
#include "SecretServiceCredentialStore.h"
#include "XdgAutostartLoginItem.h"
#include "core/engine/SyncEngine.h"

// The Linux services the engine runs on. The application makes one, then
// its engine from services(); declared in that order, the services outlive
// the engine. Wiring lives here rather than in the engine's library so that
// the engine never depends on a platform.
class LinuxSyncServices
{
public:
    LinuxSyncServices();
    ~LinuxSyncServices();

    LinuxSyncServices(const LinuxSyncServices &) = delete;
    LinuxSyncServices &operator=(const LinuxSyncServices &) = delete;

    SyncEngine::Services services();

private:
    SecretServiceCredentialStore m_credentials;
    ScreenshotFolderLibrary m_screenshots;
    XdgAutostartLoginItem m_loginItem;
    BrowserDataAccessProbe m_fullDiskAccess;
};
