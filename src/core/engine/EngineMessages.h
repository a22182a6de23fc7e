#pragma once

#include "core/service/HalvestError.h"

#include <QString>

// The texts the engine shows in lastError, and who is signed in. The access
// text names the Linux place the user can fix it, not a settings pane that
// does not exist here.
namespace EngineMessages {

inline QString authenticationFailed()
{
    return HalvestErrors::description(HalvestError::unauthorized);
}

inline QString screenshotsAccessDenied()
{
    return QStringLiteral("Screenshots access denied. Allow Halvest to read your Screenshots folder.");
}

inline QString loginItemFailed(const QString &reason)
{
    return QStringLiteral("Failed to update login item: ") + reason;
}

// An empty name: the service has not named anyone (not asked yet, or a
// service from before accounts).
inline QString signedInAs(const QString &accountName)
{
    return accountName.isEmpty() ? QStringLiteral("Signed in") : QStringLiteral("Signed in as ") + accountName;
}

} // namespace EngineMessages
