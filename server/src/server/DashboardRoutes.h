#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"

#include <memory>

class AuthRoutes;
class DashboardApi;
struct ServerContext;

// /dashboard and its JSON routes, for the signed-in owner only: without a
// session the page redirects to sign-in and the JSON routes answer 401.
class DashboardRoutes
{
public:
    DashboardRoutes(ServerContext &context, AuthRoutes &auth);
    ~DashboardRoutes();

    HttpReply handle(const HttpRequest &request);

private:
    HttpReply api(const HttpRequest &request, const QString &route);
    HttpReply image(const QString &idText);
    HttpReply revokeToken(const HttpRequest &request, const QString &idText);

    ServerContext &m_context;
    AuthRoutes &m_auth;
    std::unique_ptr<DashboardApi> m_api;
};
