/*
 * Both answers come from the session store's lookup of the session cookie; a request is signed in
 * exactly when that lookup yields an account.
 */
#include "routes/SessionCheck.h"

#include "auth/SessionStore.h"
#include "http/HttpRequest.h"

SessionCheck::SessionCheck(SessionStore &sessions)
    : m_sessions(sessions)
{ }

bool SessionCheck::isSignedIn(const HttpRequest &request) const
{
    return accountOf(request).has_value();
}

std::optional<qint64> SessionCheck::accountOf(const HttpRequest &request) const
{
    return m_sessions.accountOf(request.cookie(SessionStore::kCookieName));
}
