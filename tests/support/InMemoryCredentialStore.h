#pragma once

#include "core/ports/CredentialStore.h"

// For engine tests: a token held in memory only.
class InMemoryCredentialStore : public CredentialStore
{
public:
    std::optional<QString> getToken() override;
    bool setToken(const QString &token) override;
    void deleteToken() override;

private:
    std::optional<QString> m_token;
};
