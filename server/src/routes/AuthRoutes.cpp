#include "routes/AuthRoutes.h"

#include "auth/AccountStore.h"
#include "auth/FormNonces.h"
#include "auth/MagicLinkStore.h"
#include "auth/NextPath.h"
#include "auth/OsUser.h"
#include "auth/SessionStore.h"
#include "auth/SignInClient.h"
#include "auth/SignInPage.h"
#include "auth/SignInState.h"
#include "auth/TokenStore.h"
#include "http/Requester.h"
#include "log/ServerLog.h"
#include "routes/SameOrigin.h"
#include "settings/ServerSettings.h"

#include <QUrl>
#include <QUrlQuery>

namespace {

// The host name of a Host header value, without the port.
QString hostName(const QByteArray &hostHeader)
{
    const QUrl url(QStringLiteral("http://") + QString::fromLatin1(hostHeader));
    return url.isValid() ? url.host().toLower() : QString();
}

QUrlQuery formFields(const QByteArray &body)
{
    QByteArray text = body;
    text.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(text));
}

QString formValue(const QUrlQuery &form, const QString &name)
{
    return form.queryItemValue(name, QUrl::FullyDecoded);
}

// Who loads a form or asks for a sign-in link: on loopback the local OS user
// (any of them can use every 127/8 address), else the address; behind a
// reverse proxy also the client the proxy names, so its visitors are told
// apart from one another.
QString requesterOf(const HttpRequest &request)
{
    QString requester = Requester::of(request).key;
    for (const char *forwarded : {"forwarded", "x-forwarded-for", "x-real-ip"}) {
        const QByteArray value = request.header(forwarded).simplified();
        if (!value.isEmpty()) {
            requester += QStringLiteral(" via ") + QString::fromLatin1(value.left(200));
            break;
        }
    }
    return requester;
}

// Shown in the sign-ins list, so the owner can tell sign-ins apart.
SignInClient clientOf(const HttpRequest &request, const SignInPage::Carried &carried)
{
    return SignInClient::describe(carried.client, carried.version, carried.device, request.header("user-agent"),
                                  requesterOf(request), Requester::plainAddress(request.peer).isLoopback());
}

// What the app put in the sign-in link; the pages pass it on unchanged.
template<typename Get>
SignInPage::Carried carriedFrom(Get get)
{
    return {get(QStringLiteral("next")), SignInState::accepted(get(QStringLiteral("state"))),
            get(QStringLiteral("client")), get(QStringLiteral("version")), get(QStringLiteral("device"))};
}

// The sign-in pages use no script at all and post only to this service (whose
// answer may redirect to the app's halvest: link).
HttpReply page(const QByteArray &html, int status = 200)
{
    HttpReply reply = HttpReply::html(html, status);
    reply.addHeader("Content-Security-Policy",
                    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' halvest:; "
                    "frame-ancestors 'none'; base-uri 'none'");
    reply.addHeader("Cache-Control", "no-store");
    return reply;
}

} // namespace

AuthRoutes::AuthRoutes(AccountStore &accounts, TokenStore &tokens, SessionStore &sessions,
                       MagicLinkStore &magicLinks, FormNonces &nonces, const ServerSettings &settings,
                       const QString &baseUrl)
    : m_accounts(accounts)
    , m_tokens(tokens)
    , m_sessions(sessions)
    , m_magicLinks(magicLinks)
    , m_nonces(nonces)
    , m_settings(settings)
    , m_baseUrl(baseUrl)
{ }

HttpReply AuthRoutes::handle(const HttpRequest &request)
{
    if (request.path == QLatin1String("/auth/desktop")) {
        if (request.method == "GET")
            return desktopPage(request);
        if (request.method == "POST")
            return oneClick(request);
    } else if (request.path == QLatin1String("/auth/magic")) {
        // Links are made by an admin only; nobody asks for one here.
        if (request.method == "GET")
            return magicLinkPage(request);
    } else if (request.path == QLatin1String("/auth/magic/continue")) {
        if (request.method == "POST")
            return redeemMagicLink(request);
    } else {
        return HttpReply::error(404, QStringLiteral("not found"));
    }
    return HttpReply::error(405, QStringLiteral("method not allowed"));
}

bool AuthRoutes::isLocalUser(const HttpRequest &request) const
{
    if (!Requester::plainAddress(request.peer).isLoopback())
        return false;
    // A reverse proxy on this machine connects from loopback on behalf of
    // anyone; it names the real client in one of these headers.
    for (const char *forwarded : {"forwarded", "x-forwarded-for", "x-real-ip"}) {
        if (!request.header(forwarded).isEmpty())
            return false;
    }
    // A web page can point a name it controls at 127.0.0.1 (DNS rebinding)
    // and then read this service as its own origin; such a request still
    // names the foreign host, so only our own names may use the one-click form.
    const QString host = hostName(request.header("host"));
    const QString publicHost = QUrl(m_settings.publicUrl).host().toLower();
    return host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1")
        || (!publicHost.isEmpty() && host == publicHost);
}

std::optional<AccountStore::Account> AuthRoutes::oneClickAccount(const HttpRequest &request, QString *why)
{
    // A browser signed in already (through an admin's link) signs its own
    // account's Halvest in.
    if (const auto account = m_sessions.accountOf(request.cookie(SessionStore::kCookieName)))
        return m_accounts.byId(*account);
    if (!isLocalUser(request))
        return std::nullopt;
    // Every account on this machine, and every process, can connect to
    // loopback: the kernel says which OS user this one is.
    const Requester requester = Requester::of(request);
    if (requester.isServiceUser())
        return m_accounts.owner();
    if (!m_settings.sharedMachine || !requester.localUid)
        return std::nullopt;
    const QString name = OsUser::nameOf(*requester.localUid);
    if (name.isEmpty()) {
        *why = QStringLiteral("This computer knows no user name for the account signing in.");
        return std::nullopt;
    }
    QString error;
    auto account = m_accounts.forOsUser(*requester.localUid, name, &error);
    if (!account)
        *why = QStringLiteral("No archive can be opened for %1: %2.").arg(name, error);
    return account;
}

HttpReply AuthRoutes::desktopPage(const HttpRequest &request)
{
    const SignInPage::Carried carried = carriedFrom([&](const QString &name) { return request.queryItem(name); });
    if (!carried.nextPath.isEmpty() && !isSafeNextPath(carried.nextPath))
        return page(SignInPage::failure(QStringLiteral("That sign-in link leads outside this service.")), 400);
    // The dashboard comes here after signing its browser out.
    const QString notice = request.queryItem(QStringLiteral("signed_out")) == QLatin1String("1")
        ? QStringLiteral("You are signed out. Sign in again to open the dashboard.")
        : QString();
    QString why;
    if (const auto account = oneClickAccount(request, &why))
        return page(SignInPage::oneClick(m_nonces.issue(requesterOf(request)), carried, account->name, notice));
    if (!why.isEmpty())
        return page(SignInPage::failure(why), 403);
    return page(SignInPage::askForLink(notice));
}

std::optional<HttpReply> AuthRoutes::refuseForm(const HttpRequest &request, const QUrlQuery &form, QString *next)
{
    if (!m_nonces.verify(formValue(form, QStringLiteral("nonce")).toLatin1(), requesterOf(request)))
        return page(SignInPage::failure(QStringLiteral("This sign-in form has expired. Please try again.")), 403);
    *next = formValue(form, QStringLiteral("next"));
    if (!next->isEmpty() && !isSafeNextPath(*next))
        return page(SignInPage::failure(QStringLiteral("That sign-in link leads outside this service.")), 400);
    return std::nullopt;
}

HttpReply AuthRoutes::oneClick(const HttpRequest &request)
{
    QString why;
    const auto account = oneClickAccount(request, &why);
    if (!account)
        return page(SignInPage::failure(why.isEmpty() ? QStringLiteral("One-click sign-in works only for the people "
                                                                       "who use this archive's own computer, or a "
                                                                       "browser signed in with a sign-in link.")
                                                      : why),
                    403);
    // The nonce already keeps other sites out; a browser that names another
    // origin is refused before it is even looked at.
    if (!isSameOrigin(request, m_settings.publicUrl))
        return page(SignInPage::failure(QStringLiteral("This sign-in form can only be sent from this service's own "
                                                       "sign-in page.")),
                    403);
    const QUrlQuery form = formFields(request.body);
    QString next;
    if (auto refusal = refuseForm(request, form, &next))
        return std::move(*refusal);
    const SignInPage::Carried carried = carriedFrom([&](const QString &name) { return formValue(form, name); });
    return completeSignIn(account->id, clientOf(request, carried), next, carried.state);
}

// Opening the link only shows a button: link previews in mail and chat
// clients fetch it too, and must not use it up. The click then comes from
// this service's own page, so the session cookie goes along with the
// redirect into the dashboard.
HttpReply AuthRoutes::magicLinkPage(const HttpRequest &request)
{
    const QByteArray code = request.queryItem(QStringLiteral("code")).toLatin1();
    if (const auto why = m_magicLinks.check(code); why != MagicLinkStore::Refusal::None)
        return page(SignInPage::failure(MagicLinkStore::explain(why)), 400);
    return page(SignInPage::continueWithLink(code));
}

HttpReply AuthRoutes::redeemMagicLink(const HttpRequest &request)
{
    MagicLinkStore::Refusal why = MagicLinkStore::Refusal::Unknown;
    const auto redeemed
        = m_magicLinks.redeem(formValue(formFields(request.body), QStringLiteral("code")).toLatin1(), &why);
    if (!redeemed)
        return page(SignInPage::failure(MagicLinkStore::explain(why)), 400);
    return completeSignIn(redeemed->account, {redeemed->label, redeemed->device}, redeemed->nextPath,
                          redeemed->state);
}

HttpReply AuthRoutes::completeSignIn(qint64 account, const SignInClient &client, const QString &nextPath,
                                     const QString &state)
{
    HttpReply reply;
    std::optional<qint64> tokenId;
    if (!nextPath.isEmpty()) {
        reply = HttpReply::redirect(nextPath.toUtf8());
    } else {
        qint64 id = 0;
        const auto token = m_tokens.issue(account, client.label, &id, client.device);
        if (!token)
            return page(SignInPage::failure(QStringLiteral("The sign-in could not be recorded.")), 500)
                .withCause(QStringLiteral("the tokens table could not be written"));
        tokenId = id;
        QByteArray callback = "halvest://auth-callback?token=" + token->toLatin1();
        if (!state.isEmpty())
            callback += "&state=" + state.toLatin1();
        reply = HttpReply::redirect(callback);
    }
    const auto session = m_sessions.create(account, client.label, tokenId, client.device);
    if (!session)
        return page(SignInPage::failure(QStringLiteral("The sign-in could not be recorded.")), 500)
            .withCause(QStringLiteral("the sessions table could not be written"));
    // The browser that signed the app in may open the dashboard too.
    reply.addHeader("Set-Cookie",
                    SessionStore::setCookieHeader(*session, m_baseUrl.startsWith(QLatin1String("https:"))));
    m_accounts.touch(account);
    return reply;
}
