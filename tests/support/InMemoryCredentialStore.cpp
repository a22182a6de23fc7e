#include "InMemoryCredentialStore.h"

std::optional<QString> InMemoryCredentialStore::getToken()
{
    return m_token;
}

bool InMemoryCredentialStore::setToken(const QString &token)
{
    m_token = token;
    return true;
}

void InMemoryCredentialStore::deleteToken()
{
    m_token.reset();
}
