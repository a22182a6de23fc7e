/*
 * Wraps the compile-time HALVEST_SERVER_VERSION string in a QString.
 */
#include "ServerVersion.h"

QString serverVersion()
{
    return QString::fromLatin1(HALVEST_SERVER_VERSION);
}
