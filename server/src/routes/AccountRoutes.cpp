/*
 * Serves the dashboard API's account routes: the caller's own identity, and the admin-only routes
 * that list, invite and remove accounts. whoAmI and the "account" route only read the caller's
 * record from AccountStore. Any route under "accounts" first checks that the caller is an admin,
 * then is dispatched by path and method to the list, to invite or to remove. invite and remove
 * both check the request's origin against the public URL before they change anything.
 */
#include "routes/AccountRoutes.h"

#include "auth/AccountStore.h"
#include "auth/Invitation.h"
#include "routes/SameOrigin.h"
#include "settings/ServerSettings.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// The same answer serves a route that does not exist and an admin route asked for by a non-admin,
// so the two look alike.
HttpReply notFound()
{
    return HttpReply::error(404, QStringLiteral("not found"));
}

} // namespace

AccountRoutes::AccountRoutes(AccountStore &accounts, MagicLinkStore &links, const ServerSettings &settings,
                             const QString &baseUrl)
    : m_accounts(accounts)
    , m_links(links)
    , m_settings(settings)
    , m_baseUrl(baseUrl)
{ }

// An account whose record or counts cannot be read is answered 401, as if its sign-in no longer
// held.
HttpReply AccountRoutes::whoAmI(qint64 account)
{
    const auto found = m_accounts.byId(account);
    // Counts are read only for an account that was found; otherwise both stay empty and the check
    // below refuses.
    const auto counts = found ? m_accounts.counts(account) : std::nullopt;
    if (!found || !counts)
        return HttpReply::error(401, QStringLiteral("unauthorized"));
    return HttpReply::json({{QStringLiteral("name"), found->name},
                            {QStringLiteral("screenshots"), counts->screenshots},
                            {QStringLiteral("visits"), counts->visits}});
}

// Returns nullopt for any route that is neither "account" nor under "accounts", so the caller can
// try other handlers; every route matched here gets a reply.
std::optional<HttpReply> AccountRoutes::dashboard(const HttpRequest &request, const QString &route, qint64 account)
{
    if (route == QLatin1String("account")) {
        if (request.method != "GET")
            return HttpReply::error(405, QStringLiteral("method not allowed"));
        const auto found = m_accounts.byId(account);
        if (!found)
            return HttpReply::error(401, QStringLiteral("unauthorized"));
        return HttpReply::json({{QStringLiteral("name"), found->name}, {QStringLiteral("admin"), found->admin}});
    }
    // "accountsX" falls through here, while "accounts" and "accounts/..." go on to the admin
    // check.
    if (route != QLatin1String("accounts") && !route.startsWith(QLatin1String("accounts/")))
        return std::nullopt;
    const auto asking = m_accounts.byId(account);
    // An unknown caller or a non-admin gets 404 rather than 403, so the admin routes stay hidden.
    if (!asking || !asking->admin)
        return notFound();
    if (route == QLatin1String("accounts")) {
        if (request.method != "GET")
            return HttpReply::error(405, QStringLiteral("method not allowed"));
        return HttpReply::json({{QStringLiteral("accounts"), m_accounts.list()}});
    }
    if (route == QLatin1String("accounts/invite")) {
        if (request.method != "POST")
            return HttpReply::error(405, QStringLiteral("method not allowed"));
        return invite(request, account);
    }
    // At most 18 digits always fit a qint64: 999999999999999999 is below 9223372036854775807, so
    // toLongLong cannot overflow. A 19-digit id does not match and ends in the 404 below.
    static const QRegularExpression removeRoute(QStringLiteral("^accounts/(\\d{1,18})/remove$"));
    if (const auto match = removeRoute.match(route); match.hasMatch()) {
        if (request.method != "POST")
            return HttpReply::error(405, QStringLiteral("method not allowed"));
        return remove(request, match.captured(1).toLongLong());
    }
    return notFound();
}

HttpReply AccountRoutes::invite(const HttpRequest &request, qint64 admin)
{
    // Refused before the body is read, so a foreign page cannot create invitations through an
    // admin's browser.
    if (!isSameOrigin(request, m_settings.publicUrl))
        return HttpReply::error(403, QStringLiteral("cross-site request refused"));
    // A body that is not a JSON object yields an empty object, and "name" then reads as an empty
    // string; Invitation::create decides whether that is acceptable.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    QString error;
    // The inviting admin is recorded as "account N", for example "account 7".
    const auto made = Invitation::create(m_accounts, m_links, body.value(QStringLiteral("name")).toString(),
                                         m_settings.magicLinkMinutes, m_baseUrl,
                                         QStringLiteral("account %1").arg(admin), &error);
    // The reason create reported is passed straight through as the 400 message.
    if (!made)
        return HttpReply::error(400, error);
    return HttpReply::json({{QStringLiteral("name"), made->account},
                            {QStringLiteral("link"), made->link},
                            {QStringLiteral("valid_minutes"), made->validMinutes},
                            {QStringLiteral("created"), made->accountCreated}});
}

HttpReply AccountRoutes::remove(const HttpRequest &request, qint64 id)
{
    if (!isSameOrigin(request, m_settings.publicUrl))
        return HttpReply::error(403, QStringLiteral("cross-site request refused"));
    // Each named result maps to its own status; Failed breaks out of the switch to the 500 below,
    // as does any value the switch does not name.
    switch (m_accounts.remove(id)) {
    case AccountStore::Removal::Removed:
        return HttpReply::json({{QStringLiteral("status"), QStringLiteral("removed")}});
    case AccountStore::Removal::NoSuchAccount:
        return HttpReply::error(404, QStringLiteral("no such account"));
    case AccountStore::Removal::LastAdmin:
        return HttpReply::error(409, QStringLiteral("the last admin cannot be removed: make another account an "
                                                    "admin first"));
    case AccountStore::Removal::Failed:
        break;
    }
    return HttpReply::error(500, QStringLiteral("the account could not be removed"))
        .withCause(QStringLiteral("removing an account failed"));
}
