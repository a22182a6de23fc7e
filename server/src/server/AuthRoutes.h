#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"

struct ServerContext;

// Sign-in: /auth/desktop (the page, and the one-click form for the owner's own
// machine) and /auth/magic (requesting and redeeming one-time links).
class AuthRoutes
{
public:
    explicit AuthRoutes(ServerContext &context);

    HttpReply handle(const HttpRequest &request);

    // The signed-in owner's browser: a valid hv_session cookie.
    bool hasSession(const HttpRequest &request);

private:
    HttpReply desktopPage(const HttpRequest &request);
    HttpReply oneClick(const HttpRequest &request);
    HttpReply requestMagicLink(const HttpRequest &request);
    HttpReply redeemMagicLink(const HttpRequest &request);
    HttpReply completeSignIn(const QString &label, const QString &nextPath, const QString &state);

    // A request from this machine, addressed to this machine by name.
    bool isOwnMachine(const HttpRequest &request) const;

    ServerContext &m_context;
};
