#include "LinuxSyncServices.h"

LinuxSyncServices::LinuxSyncServices()
{
    m_screenshots.startWatching();
}

SyncEngine::Services LinuxSyncServices::services()
{
    return {&m_credentials, &m_screenshots, &m_loginItem, &m_fullDiskAccess, {}};
}
