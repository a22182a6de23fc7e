#pragma once

#include <QtGlobal>
#include <optional>

class SessionStore;
struct HttpRequest;

// Whether a request comes from a signed-in browser (a valid hv_session
// cookie), and whose account that browser signed in to. Every route group that serves the owner asks this one piece.
class SessionCheck
{
public:
    explicit SessionCheck(SessionStore &sessions);

    bool isSignedIn(const HttpRequest &request) const;
    std::optional<qint64> accountOf(const HttpRequest &request) const;

private:
    SessionStore &m_sessions;
};
