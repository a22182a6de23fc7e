#include "routes/DashboardRoutes.h"

#include "auth/SessionStore.h"
#include "auth/TokenStore.h"
#include "dashboard/DashboardApi.h"
#include "routes/SameOrigin.h"
#include "routes/SessionCheck.h"
#include "storage/Storage.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace {

constexpr int kDefaultSearchLimit = 20;

HttpReply noStore(HttpReply reply)
{
    reply.addHeader("Cache-Control", "no-store");
    return reply;
}

} // namespace

DashboardRoutes::DashboardRoutes(const SessionCheck &sessionCheck, SessionStore &sessions, TokenStore &tokens,
                                 Storage &storage, QString publicUrl)
    : m_sessionCheck(sessionCheck)
    , m_sessions(sessions)
    , m_tokens(tokens)
    , m_storage(storage)
    , m_publicUrl(std::move(publicUrl))
    , m_api(std::make_unique<DashboardApi>(storage.databasePath()))
{ }

DashboardRoutes::~DashboardRoutes() = default;

HttpReply DashboardRoutes::handle(const HttpRequest &request)
{
    const bool signedIn = m_sessionCheck.isSignedIn(request);
    if (request.path == QLatin1String("/dashboard") || request.path == QLatin1String("/dashboard/")) {
        if (request.method != "GET")
            return HttpReply::error(405, QStringLiteral("method not allowed"));
        if (!signedIn) {
            QString next = QStringLiteral("/dashboard");
            if (!request.query.isEmpty())
                next += QLatin1Char('?') + request.query.toString(QUrl::FullyEncoded);
            return HttpReply::redirect("/auth/desktop?next=" + QUrl::toPercentEncoding(next));
        }
        return noStore(HttpReply::html(m_api->pageHtml()));
    }
    if (!request.path.startsWith(QLatin1String("/dashboard/api/")))
        return HttpReply::error(404, QStringLiteral("not found"));
    if (!signedIn)
        return HttpReply::error(401, QStringLiteral("unauthorized"));
    return noStore(api(request, request.path.mid(int(qstrlen("/dashboard/api/")))));
}

HttpReply DashboardRoutes::api(const HttpRequest &request, const QString &route)
{
    static const QRegularExpression imageRoute(QStringLiteral("^screenshots/(\\d{1,18})/image$"));
    static const QRegularExpression revokeRoute(QStringLiteral("^tokens/(\\d{1,18})/revoke$"));

    if (const auto match = revokeRoute.match(route); match.hasMatch()) {
        if (request.method != "POST")
            return HttpReply::error(405, QStringLiteral("method not allowed"));
        return revokeToken(request, match.captured(1));
    }
    if (route == QLatin1String("sign-out")) {
        if (request.method != "POST")
            return HttpReply::error(405, QStringLiteral("method not allowed"));
        return signOut(request);
    }
    if (request.method != "GET")
        return HttpReply::error(405, QStringLiteral("method not allowed"));
    if (route == QLatin1String("overview"))
        return HttpReply::json(m_api->overview());
    if (route == QLatin1String("screenshots") || route == QLatin1String("visits")) {
        const int page = qMax(0, request.queryItem(QStringLiteral("page")).toInt());
        return HttpReply::json(route == QLatin1String("visits") ? m_api->visitPage(page) : m_api->screenshotPage(page));
    }
    if (route == QLatin1String("map"))
        return HttpReply::json(m_api->memoryMap());
    if (route == QLatin1String("tokens"))
        return HttpReply::json({{QStringLiteral("tokens"), m_tokens.list()}});
    if (route == QLatin1String("search")) {
        bool ok = false;
        int limit = request.queryItem(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit <= 0)
            limit = kDefaultSearchLimit;
        // The search keeps to its own maximum; this only supplies the default.
        return HttpReply::json(m_api->search(request.queryItem(QStringLiteral("q")), limit));
    }
    if (const auto match = imageRoute.match(route); match.hasMatch())
        return image(match.captured(1));
    return HttpReply::error(404, QStringLiteral("not found"));
}

HttpReply DashboardRoutes::image(const QString &idText)
{
    const auto stored = m_storage.screenshotImage(idText.toLongLong());
    if (!stored)
        return HttpReply::error(404, QStringLiteral("no such screenshot"));
    QFile file(stored->path);
    if (!file.open(QIODevice::ReadOnly))
        return HttpReply::error(404, QStringLiteral("the image file is missing"));
    HttpReply reply{200, stored->mimeType.toLatin1(), file.readAll(), {}};
    reply.addHeader("X-Content-Type-Options", "nosniff");
    return reply;
}

HttpReply DashboardRoutes::revokeToken(const HttpRequest &request, const QString &idText)
{
    if (!isSameOrigin(request, m_publicUrl))
        return HttpReply::error(403, QStringLiteral("cross-site request refused"));
    const qint64 id = idText.toLongLong();
    if (!m_tokens.revoke(id))
        return HttpReply::error(404, QStringLiteral("no such active token"));
    // Whoever holds the token may hold the browser session of the same
    // sign-in too: both end.
    m_sessions.endForToken(id);
    return HttpReply::json({{QStringLiteral("status"), QStringLiteral("revoked")}});
}

HttpReply DashboardRoutes::signOut(const HttpRequest &request)
{
    if (!isSameOrigin(request, m_publicUrl))
        return HttpReply::error(403, QStringLiteral("cross-site request refused"));
    m_sessions.end(request.cookie(SessionStore::kCookieName));
    HttpReply reply = HttpReply::json({{QStringLiteral("status"), QStringLiteral("signed out")}});
    reply.addHeader("Set-Cookie", SessionStore::clearCookieHeader(m_publicUrl.startsWith(QLatin1String("https:"))));
    return reply;
}
