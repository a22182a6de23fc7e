#pragma once

#include <QString>

// Local OS users by uid, as the system's user database names them.
namespace OsUser {

// The user's login name; empty when the system knows no such user.
QString nameOf(uint uid);
// The user this service runs as.
uint serviceUid();

} // namespace OsUser
