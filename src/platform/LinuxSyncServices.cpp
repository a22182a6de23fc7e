#include "LinuxSyncServices.h"

#include <QThreadPool>

LinuxSyncServices::LinuxSyncServices()
{
    m_screenshots.startWatching();
}

SyncEngine::Services LinuxSyncServices::services()
{
    return {&m_credentials, &m_screenshots, &m_loginItem, &m_fullDiskAccess, {}};
}

LinuxSyncServices::~LinuxSyncServices()
{
    // A scan the engine started may still be reading the screenshot folder
    // on a worker thread after the engine is gone; the library it reads
    // through must outlive it.
    QThreadPool::globalInstance()->waitForDone();
}
