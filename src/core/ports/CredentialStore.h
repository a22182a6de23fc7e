#pragma once

#include <QString>
#include <optional>

// Where the service's bearer token lives. Implementations never throw and
// never fall back to plain text: no store means no token.
class CredentialStore
{
public:
    virtual ~CredentialStore() = default;
    virtual std::optional<QString> getToken() = 0;
    // Replaces the stored token; true when the new item was stored.
    virtual bool setToken(const QString &token) = 0;
    virtual void deleteToken() = 0;
};
