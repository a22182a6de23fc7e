#pragma once

#include "core/ports/CredentialStore.h"

// The token as an item of the desktop's Secret Service (GNOME Keyring,
// KWallet), found by the attributes service and account. Calls block on
// D-Bus; without a Secret Service they fail rather than fall back to a file.
class SecretServiceCredentialStore : public CredentialStore
{
public:
    std::optional<QString> getToken() override;
    bool setToken(const QString &token) override;
    void deleteToken() override;
};
