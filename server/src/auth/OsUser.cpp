/*
 * Looks up login names in the system user database with the reentrant getpwuid_r.
 */
#include "auth/OsUser.h"

#include <QByteArray>
#include <pwd.h>
#include <unistd.h>

namespace OsUser {

QString nameOf(uint uid)
{
    // sysconf gives -1 when the system sets no bound, and 16384 bytes are used then; an error or a
    // missing entry yields an empty name.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? size : 16384, Qt::Uninitialized);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(uid_t(uid), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found)
        return {};
    return QString::fromLocal8Bit(found->pw_name);
}

uint serviceUid()
{
    return uint(geteuid());
}

} // namespace OsUser
