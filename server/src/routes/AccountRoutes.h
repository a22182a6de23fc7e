#pragma once

#include "http/HttpReply.h"
#include "http/HttpRequest.h"

class AccountStore;
class MagicLinkStore;
struct ServerSettings;

// Who is signed in (GET /api/account for the app, /dashboard/api/account for
// the page) and, for admins, the dashboard's Accounts page: the accounts
// with their counts, invitations, removal. To anyone else the admin routes
// do not exist (404).
class AccountRoutes
{
public:
    // baseUrl is where the service is reached, known once it listens.
    AccountRoutes(AccountStore &accounts, MagicLinkStore &links, const ServerSettings &settings,
                  const QString &baseUrl);

    // {"name", "screenshots", "visits"}: the app's "Signed in as NAME".
    HttpReply whoAmI(qint64 account);
    // route: what follows /dashboard/api/; none when it is not one of these.
    std::optional<HttpReply> dashboard(const HttpRequest &request, const QString &route, qint64 account);

private:
    HttpReply invite(const HttpRequest &request, qint64 admin);
    HttpReply remove(const HttpRequest &request, qint64 id);

    AccountStore &m_accounts;
    MagicLinkStore &m_links;
    const ServerSettings &m_settings;
    const QString &m_baseUrl;
};
