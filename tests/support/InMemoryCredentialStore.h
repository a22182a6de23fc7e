#pragma once

#include "core/ports/CredentialStore.h"

// For engine tests: a token held in memory only. Made unavailable, it acts
// as a desktop without a keyring: nothing is stored, nothing is found.
class InMemoryCredentialStore : public CredentialStore
{
public:
    std::optional<QString> getToken() override;
    bool setToken(const QString &token) override;
    void deleteToken() override;

    void setAvailable(bool available) { m_available = available; }

private:
    std::optional<QString> m_token;
    bool m_available = true;
};
