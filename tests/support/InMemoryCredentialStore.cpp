/*
 * Keeps one token in memory. While unavailable, reads find nothing and writes are refused, but
 * deletion still clears the token.
 */
#include "InMemoryCredentialStore.h"

std::optional<QString> InMemoryCredentialStore::getToken()
{
    return m_available ? m_token : std::nullopt;
}

bool InMemoryCredentialStore::setToken(const QString &token)
{
    if (!m_available)
        return false;
    m_token = token;
    return true;
}

void InMemoryCredentialStore::deleteToken()
{
    m_token.reset();
}
