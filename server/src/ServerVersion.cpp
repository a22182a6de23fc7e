#include "ServerVersion.h"

QString serverVersion()
{
    return QStringLiteral("0.1.0");
}
