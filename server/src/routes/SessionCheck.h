#pragma once

class SessionStore;
struct HttpRequest;

// Whether a request comes from the signed-in owner's browser: a valid
// hv_session cookie. Every route group that serves the owner asks this one piece.
class SessionCheck
{
public:
    explicit SessionCheck(SessionStore &sessions);

    bool isSignedIn(const HttpRequest &request) const;

private:
    SessionStore &m_sessions;
};
