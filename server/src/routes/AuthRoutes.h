#pragma once

#include "auth/AccountStore.h"
#include "http/HttpReply.h"
#include "http/HttpRequest.h"

#include <optional>

class FormNonces;
class MagicLinkStore;
class SessionStore;
class TokenStore;
struct SignInClient;
struct ServerSettings;

// Sign-in: /auth/desktop (the page, and the one-click form for the people of
// this machine and for browsers signed in already) and /auth/magic
// (redeeming the one-time links admins make).
class AuthRoutes
{
public:
    // baseUrl is where the service is reached, known once it listens.
    AuthRoutes(AccountStore &accounts, TokenStore &tokens, SessionStore &sessions, MagicLinkStore &magicLinks,
               FormNonces &nonces, const ServerSettings &settings, const QString &baseUrl);

    HttpReply handle(const HttpRequest &request);

private:
    HttpReply desktopPage(const HttpRequest &request);
    HttpReply oneClick(const HttpRequest &request);
    HttpReply magicLinkPage(const HttpRequest &request);
    HttpReply redeemMagicLink(const HttpRequest &request);
    // What both sign-in forms check: their nonce, and a next path that stays
    // inside the dashboard (into *next). The refusal, or none.
    std::optional<HttpReply> refuseForm(const HttpRequest &request, const QUrlQuery &form, QString *next);
    HttpReply completeSignIn(qint64 account, const SignInClient &client, const QString &nextPath,
                             const QString &state);

    // A request from a local OS user on this machine, addressed to this
    // machine by name.
    bool isLocalUser(const HttpRequest &request) const;
    // The account one click signs in to: a signed-in browser's; the owner's
    // for the service's own OS user; on a shared machine each local OS
    // user's own. None for anyone else, with *why when the page should say
    // more than that.
    std::optional<AccountStore::Account> oneClickAccount(const HttpRequest &request, QString *why);

    AccountStore &m_accounts;
    TokenStore &m_tokens;
    SessionStore &m_sessions;
    MagicLinkStore &m_magicLinks;
    FormNonces &m_nonces;
    const ServerSettings &m_settings;
    const QString &m_baseUrl;
};
