#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"

#include <optional>

class FormNonces;
class MagicLinkStore;
class SessionStore;
class TokenStore;
struct SignInClient;
struct ServerSettings;

// Sign-in: /auth/desktop (the page, and the one-click form for the owner's own
// machine) and /auth/magic (requesting and redeeming one-time links).
class AuthRoutes
{
public:
    // baseUrl is where the service is reached, known once it listens.
    AuthRoutes(TokenStore &tokens, SessionStore &sessions, MagicLinkStore &magicLinks, FormNonces &nonces,
               const ServerSettings &settings, const QString &baseUrl);

    HttpReply handle(const HttpRequest &request);

private:
    HttpReply desktopPage(const HttpRequest &request);
    HttpReply oneClick(const HttpRequest &request);
    HttpReply requestMagicLink(const HttpRequest &request);
    HttpReply magicLinkPage(const HttpRequest &request);
    HttpReply redeemMagicLink(const HttpRequest &request);
    // What both sign-in forms check: their nonce, and a next path that stays
    // inside the dashboard (into *next). The refusal, or none.
    std::optional<HttpReply> refuseForm(const HttpRequest &request, const QUrlQuery &form, QString *next);
    HttpReply completeSignIn(const SignInClient &client, const QString &nextPath, const QString &state);

    // A request from the service's own OS user on this machine, addressed to
    // this machine by name.
    bool isOwner(const HttpRequest &request) const;

    TokenStore &m_tokens;
    SessionStore &m_sessions;
    MagicLinkStore &m_magicLinks;
    FormNonces &m_nonces;
    const ServerSettings &m_settings;
    const QString &m_baseUrl;
};
