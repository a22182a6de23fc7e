#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"

#include <QJsonObject>
#include <memory>

class DashboardApi;
class SessionCheck;
class SessionStore;
class Storage;
class TokenStore;

// /dashboard and its JSON routes, for the signed-in owner only: without a
// session the page redirects to sign-in and the JSON routes answer 401.
class DashboardRoutes
{
public:
    DashboardRoutes(const SessionCheck &sessionCheck, SessionStore &sessions, TokenStore &tokens, Storage &storage,
                    QString publicUrl);
    ~DashboardRoutes();

    HttpReply handle(const HttpRequest &request);

private:
    HttpReply api(const HttpRequest &request, const QString &route);
    // The stored image, or its thumbnail (JPEG, made on first request).
    HttpReply image(const QString &idText, bool thumbnail);
    HttpReply revokeToken(const HttpRequest &request, const QString &idText);
    HttpReply endSession(const HttpRequest &request, const QString &idText);
    HttpReply signOut(const HttpRequest &request);
    // {"tokens": [...], "sessions": [...]}, each marked "this_browser" where
    // it is the asking browser's own sign-in.
    QJsonObject signIns(const HttpRequest &request);

    const SessionCheck &m_sessionCheck;
    SessionStore &m_sessions;
    TokenStore &m_tokens;
    Storage &m_storage;
    QString m_publicUrl;
    std::unique_ptr<DashboardApi> m_api;
};
