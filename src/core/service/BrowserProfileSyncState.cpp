#include "BrowserProfileSyncState.h"

QJsonObject BrowserProfileSyncState::toJson() const
{
    return {
        {QStringLiteral("browser"), browser},          {QStringLiteral("profile_dir"), profileDir},
        {QStringLiteral("display_name"), displayName}, {QStringLiteral("device_id"), deviceId},
        {QStringLiteral("enabled"), enabled},
    };
}
