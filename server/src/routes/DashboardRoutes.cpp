/*
 * Serves the dashboard page and its JSON API to a signed-in account. handle looks up the session
 * once, then serves or redirects the page, sends image requests to the file worker pool, sends the
 * day, calendar and detail reads to the reader pool through slowRead, and runs every other route
 * through api on the calling thread. api offers each route first to the account and privacy
 * routes, then handles revoking tokens, ending sessions, sign-out, and the list, overview and
 * search reads. The replies of api and of slowRead's reads go through noStore, and only images set
 * a Cache-Control of their own.
 */
#include "routes/DashboardRoutes.h"

#include "auth/SessionStore.h"
#include "auth/TokenStore.h"
#include "dashboard/DashboardApi.h"
#include "routes/AccountRoutes.h"
#include "core/common/IsoDate.h"
#include "dashboard/ArchiveCalendar.h"
#include "dashboard/DayView.h"
#include "http/HttpCompression.h"
#include "log/ServerLog.h"
#include "routes/DecodeBudget.h"
#include "routes/PrivacyRoutes.h"
#include "routes/SameOrigin.h"
#include "routes/SessionCheck.h"
#include "storage/Storage.h"
#include "storage/Thumbnails.h"
#include "storage/search/ArchiveSearch.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent>
#include <algorithm>

namespace {

// Used when "limit" is missing, not a number, zero or negative.
constexpr int kDefaultSearchLimit = 20;

// Archive data changes with every sync: nothing is kept, except what says
// otherwise (images, which never change).
HttpReply noStore(HttpReply reply)
{
    // A Cache-Control already set by the handler wins; only replies without one get no-store.
    if (reply.header("Cache-Control").isEmpty())
        reply.addHeader("Cache-Control", "no-store");
    return reply;
}

// What the dashboard read: a 503 like the API's when the database could
// not be reached, so the page says so rather than showing an empty archive.
HttpReply readReply(const QJsonObject &read)
{
    // Only a true "unreachable" makes a 503, carrying the "error" text; any other object,
    // including its extra fields, is sent as JSON unchanged.
    if (read.value(QStringLiteral("unreachable")).toBool())
        return HttpReply::databaseUnavailable(read.value(QStringLiteral("error")).toString());
    return HttpReply::json(read);
}

// Answers of a few kilobytes or more go compressed where the browser takes
// it: the page and the day's items are most of what the first screen and a
// day cost on a slow link. None of these carries a secret next to text a
// stranger could choose.
HttpReply encoded(HttpReply reply, const QByteArray &acceptEncoding)
{
    // Below 1024 bytes the saving is not worth it: a 900-byte body goes as it is.
    constexpr qsizetype kWorthIt = 1024;
    // Added even when nothing is compressed, because whether a body is compressed depends on the
    // request's Accept-Encoding, so caches must keep the variants apart.
    reply.addHeader("Vary", "Accept-Encoding");
    if (reply.status != 200 || reply.body.size() < kWorthIt)
        return reply;
    const HttpCompression::Coding coding = HttpCompression::preferred(acceptEncoding);
    if (coding == HttpCompression::Coding::Identity)
        return reply;
    QByteArray body = coding == HttpCompression::Coding::Gzip ? HttpCompression::gzip(reply.body)
                                                               : HttpCompression::deflate(reply.body);
    // An empty result counts as failure, and the original reply goes uncompressed without a
    // Content-Encoding header.
    if (body.isEmpty())
        return reply;
    reply.body = std::move(body);
    reply.addHeader("Content-Encoding", HttpCompression::name(coding));
    return reply;
}

} // namespace

// Every argument but publicUrl is held by reference, so each must outlive this object and any
// future it has handed out; m_api reads the same storage.
DashboardRoutes::DashboardRoutes(const SessionCheck &sessionCheck, SessionStore &sessions, TokenStore &tokens,
                                 Storage &storage, AccountRoutes &accounts, PrivacyRoutes &privacy,
                                 QString publicUrl,
                                 DecodeBudget &decodeBudget, QThreadPool &fileWorkers, QThreadPool &readers)
    : m_sessionCheck(sessionCheck)
    , m_sessions(sessions)
    , m_tokens(tokens)
    , m_storage(storage)
    , m_accounts(accounts)
    , m_privacy(privacy)
    , m_publicUrl(std::move(publicUrl))
    , m_decodeBudget(decodeBudget)
    , m_fileWorkers(fileWorkers)
    , m_readers(readers)
    , m_api(std::make_unique<DashboardApi>(storage))
{ }

DashboardRoutes::~DashboardRoutes() = default;

QFuture<HttpReply> DashboardRoutes::handle(const HttpRequest &request)
{
    // Wraps a reply made at once in a finished future, so every branch returns a QFuture.
    const auto ready = [](HttpReply reply) { return QtFuture::makeReadyFuture(std::move(reply)); };
    const std::optional<qint64> account = m_sessionCheck.accountOf(request);
    const bool signedIn = account.has_value();
    if (request.path == QLatin1String("/dashboard") || request.path == QLatin1String("/dashboard/")) {
        if (request.method != "GET")
            return ready(HttpReply::error(405, QStringLiteral("method not allowed")));
        // The original query is kept, so after sign-in the browser comes back to the same view.
        // The whole next path is percent-encoded once more as one parameter value:
        // "/dashboard?day=x" becomes "next=%2Fdashboard%3Fday%3Dx".
        if (!signedIn) {
            QString next = QStringLiteral("/dashboard");
            if (!request.query.isEmpty())
                next += QLatin1Char('?') + request.query.toString(QUrl::FullyEncoded);
            return ready(HttpReply::redirect("/auth/desktop?next=" + QUrl::toPercentEncoding(next)));
        }
        return ready(noStore(encoded(HttpReply::html(m_api->pageHtml()), request.header("Accept-Encoding"))));
    }
    // Checked before the sign-in test, so an unknown path answers 404 whether or not the browser
    // is signed in.
    if (!request.path.startsWith(QLatin1String("/dashboard/api/")))
        return ready(HttpReply::error(404, QStringLiteral("not found")));
    if (!signedIn)
        return ready(HttpReply::error(401, QStringLiteral("unauthorized")));
    // The route is what follows the prefix: "/dashboard/api/screenshots/42/image" gives
    // "screenshots/42/image".
    const QString route = request.path.mid(int(qstrlen("/dashboard/api/")));
    // At most 18 digits, so toLongLong cannot overflow a qint64.
    static const QRegularExpression imageRoute(QStringLiteral("^screenshots/(\\d{1,18})/(image|thumbnail)$"));
    // A non-GET request to an image route falls through to slowRead, which declines it, and then
    // to api, which answers 405.
    if (const auto match = imageRoute.match(route); match.hasMatch() && request.method == "GET") {
        // The task captures this, so the object must outlive the future. The account is copied by
        // value because the optional is local.
        return QtConcurrent::run(
            &m_fileWorkers,
            [this, account = *account, id = match.captured(1).toLongLong(),
             thumbnail = match.captured(2) == QLatin1String("thumbnail")]() { return image(account, id, thumbnail); });
    }
    if (auto reply = slowRead(request, route, *account))
        return std::move(*reply);
    return ready(noStore(api(request, route, *account)));
}

std::optional<QFuture<HttpReply>> DashboardRoutes::slowRead(const HttpRequest &request, const QString &route,
                                                           qint64 account)
{
    if (request.method != "GET")
        return std::nullopt;
    // A missing or unreadable time becomes a null QDateTime, and DayView or ArchiveCalendar
    // decides whether that is acceptable.
    const auto instant = [&](const char *name) {
        return IsoDate::parseRfc3339(request.queryItem(QLatin1String(name))).value_or(QDateTime());
    };
    // Accept-Encoding is copied into the task because the request may be gone when it runs. The
    // read, the 503 check, the compression and no-store all happen on a reader thread.
    const auto later = [this, accept = request.header("Accept-Encoding")](auto read) {
        return QtConcurrent::run(&m_readers, [read = std::move(read), accept]() {
            return noStore(encoded(readReply(read()), accept));
        });
    };
    if (route == QLatin1String("day")) {
        const QDateTime start = instant("start");
        const QDateTime end = instant("end");
        QString error;
        if (!DayView::acceptable(start, end, &error))
            return QtFuture::makeReadyFuture(HttpReply::error(400, error));
        // A negative or non-numeric page becomes 0.
        const int page = qMax(0, request.queryItem(QStringLiteral("page")).toInt());
        return later([api = m_api.get(), account, start, end, page] { return api->day(account, start, end, page); });
    }
    if (route == QLatin1String("calendar")) {
        const QDateTime from = instant("from");
        const QDateTime to = instant("to");
        bool shiftOk = true;
        const QString shiftText = request.queryItem(QStringLiteral("shift"));
        // A missing shift means 0. Text that is not a whole number, such as "shift=abc", clears
        // shiftOk; "shift=-60" goes on to ArchiveCalendar::acceptable.
        const int shift = shiftText.isEmpty() ? 0 : shiftText.toInt(&shiftOk);
        QString error;
        if (!shiftOk)
            error = QStringLiteral("\"shift\" must be a whole number of minutes");
        // When the shift is bad, the short circuit keeps acceptable from overwriting the shift
        // error.
        if (!shiftOk || !ArchiveCalendar::acceptable(from, to, shift, &error))
            return QtFuture::makeReadyFuture(HttpReply::error(400, error));
        return later([api = m_api.get(), account, from, to, shift] { return api->calendar(account, from, to, shift); });
    }
    static const QRegularExpression detailRoute(QStringLiteral("^screenshots/(\\d{1,18})$"));
    // Reached only for GET, because of the method check at the top. The detail reply is never
    // compressed.
    if (const auto match = detailRoute.match(route); match.hasMatch()) {
        const qint64 id = match.captured(1).toLongLong();
        return QtConcurrent::run(&m_readers, [api = m_api.get(), account, id] {
            const QJsonObject detail = api->screenshot(account, id);
            // "missing" is tested before "unreachable", so an absent or foreign screenshot is a
            // 404 rather than a 503.
            if (detail.value(QStringLiteral("missing")).toBool())
                return noStore(HttpReply::error(404, QStringLiteral("no such screenshot")));
            return noStore(readReply(detail));
        });
    }
    return std::nullopt;
}

HttpReply DashboardRoutes::api(const HttpRequest &request, const QString &route, qint64 account)
{
    // The account and privacy routes see every route first, so a route either of them claims never
    // reaches the matching below.
    if (auto reply = m_accounts.dashboard(request, route, account))
        return std::move(*reply);
    if (auto reply = m_privacy.dashboard(request, route, account))
        return std::move(*reply);
    static const QRegularExpression revokeRoute(QStringLiteral("^tokens/(\\d{1,18})/revoke$"));
    static const QRegularExpression endSessionRoute(QStringLiteral("^sessions/(\\d{1,18})/end$"));

    // The three changing routes are POST-only and are tested before the blanket GET rule below.
    if (const auto match = revokeRoute.match(route); match.hasMatch()) {
        if (request.method != "POST")
            return HttpReply::error(405, QStringLiteral("method not allowed"));
        return revokeToken(request, account, match.captured(1));
    }
    if (const auto match = endSessionRoute.match(route); match.hasMatch()) {
        if (request.method != "POST")
            return HttpReply::error(405, QStringLiteral("method not allowed"));
        return endSession(request, account, match.captured(1));
    }
    if (route == QLatin1String("sign-out")) {
        if (request.method != "POST")
            return HttpReply::error(405, QStringLiteral("method not allowed"));
        return signOut(request);
    }
    // Any other route needs GET, so a POST to an unknown route answers 405 rather than 404.
    if (request.method != "GET")
        return HttpReply::error(405, QStringLiteral("method not allowed"));
    if (route == QLatin1String("overview"))
        return encoded(readReply(m_api->overview(account)), request.header("Accept-Encoding"));
    if (route == QLatin1String("screenshots") || route == QLatin1String("visits")) {
        const int page = qMax(0, request.queryItem(QStringLiteral("page")).toInt());
        return readReply(route == QLatin1String("visits") ? m_api->visitPage(account, page)
                                                          : m_api->screenshotPage(account, page));
    }
    if (route == QLatin1String("tokens"))
        return HttpReply::json(signIns(request, account));
    if (route == QLatin1String("search")) {
        bool ok = false;
        int limit = request.queryItem(QStringLiteral("limit")).toInt(&ok);
        if (!ok || limit <= 0)
            limit = kDefaultSearchLimit;
        // The search keeps to its own maximum; this only supplies the default.
        ArchiveSearch::Request search;
        search.query = request.queryItem(QStringLiteral("q"));
        search.limit = limit;
        for (const char *name : {"type", "after", "before", "site", "device", "browser"})
            search.filters.insert(QLatin1String(name), request.queryItem(QLatin1String(name)));
        // The offset is clamped to ±840 minutes, and a missing one gives 0: tz=1000 becomes 840.
        search.tzOffsetMinutes = std::clamp(request.queryItem(QStringLiteral("tz")).toInt(), -14 * 60, 14 * 60);
        // Only the exact text "1" turns exact matching on.
        search.exact = request.queryItem(QStringLiteral("exact")) == QLatin1String("1");
        search.languages = m_searchLanguages;
        const QJsonObject answer = m_api->search(account, search);
        // A filter that cannot be read is the request's fault, said plainly.
        if (answer.value(QStringLiteral("invalid")).toBool())
            return HttpReply::error(400, answer.value(QStringLiteral("error")).toString());
        return readReply(answer);
    }
    return HttpReply::error(404, QStringLiteral("not found"));
}

HttpReply DashboardRoutes::image(qint64 account, qint64 id, bool thumbnail)
{
    // The lookup is by account and id, so another account's screenshot answers the same 404 as one
    // that does not exist.
    const auto stored = m_storage.screenshotImage(account, id);
    if (!stored)
        return HttpReply::error(404, QStringLiteral("no such screenshot"));
    QString path = stored->path;
    QByteArray type = stored->mimeType.toLatin1();
    // A thumbnail is tried only when the original file exists; otherwise the open below fails and
    // answers 404.
    if (thumbnail && QFileInfo::exists(path)) {
        QString error;
        std::optional<DecodeBudget::Lease> lease;
        // One share covers the check of the image and the making of the thumbnail, so it is the
        // larger of the two estimates. The lease lives in this block and is given back at its end,
        // before the file is read.
        const auto admit = m_decodeBudget.admission(&lease, [](const ImageHeader &header) {
            return std::max(DecodeBudget::checkBytesFor(header), DecodeBudget::thumbnailBytesFor(header));
        });
        // An image this build cannot decode, or not within the budget, is
        // sent as it is.
        if (const auto small = Thumbnails::ensure(m_storage.thumbnailsDir(), stored->sha256, path, &error, admit)) {
            path = *small;
            type = "image/jpeg";
        } else {
            ServerLog::line(QStringLiteral("no thumbnail for screenshot %1: %2").arg(id).arg(error));
        }
    }
    // The whole file, original or thumbnail, is read into memory and becomes the body.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return HttpReply::error(404, QStringLiteral("the image file is missing"));
    HttpReply reply{200, type, file.readAll(), {}};
    reply.addHeader("X-Content-Type-Options", "nosniff");
    // A screenshot's id always names the same stored image (files are named
    // by content hash and never replaced), so the browser may keep it.
    reply.addHeader("Cache-Control", "private, max-age=31536000, immutable");
    return reply;
}

HttpReply DashboardRoutes::revokeToken(const HttpRequest &request, qint64 account, const QString &idText)
{
    // The origin is checked before anything is changed.
    if (!isSameOrigin(request, m_publicUrl))
        return HttpReply::error(403, QStringLiteral("cross-site request refused"));
    const qint64 id = idText.toLongLong();
    // false answers 404, also for a token of another account.
    if (!m_tokens.revoke(account, id))
        return HttpReply::error(404, QStringLiteral("no such active token"));
    // Whoever holds the token may hold the browser session of the same
    // sign-in too: both end.
    m_sessions.endForToken(account, id);
    return HttpReply::json({{QStringLiteral("status"), QStringLiteral("revoked")}});
}

QJsonObject DashboardRoutes::signIns(const HttpRequest &request, qint64 account)
{
    // The row of the browser asking is marked, so its owner can tell which
    // revocation would sign this very page out.
    const auto own = m_sessions.find(request.cookie(SessionStore::kCookieName));
    QJsonArray tokens;
    for (const QJsonValue &value : m_tokens.list(account)) {
        QJsonObject token = value.toObject();
        token.insert(QStringLiteral("this_browser"),
                     own && own->tokenId && *own->tokenId == token.value(QStringLiteral("id")).toInteger());
        tokens.append(token);
    }
    QJsonArray sessions;
    for (const QJsonValue &value : m_sessions.listWithoutToken(account)) {
        QJsonObject session = value.toObject();
        // These sessions are matched by their own id, not by a token id.
        session.insert(QStringLiteral("this_browser"),
                       own && own->id == session.value(QStringLiteral("id")).toInteger());
        sessions.append(session);
    }
    return {{QStringLiteral("tokens"), tokens}, {QStringLiteral("sessions"), sessions}};
}

HttpReply DashboardRoutes::endSession(const HttpRequest &request, qint64 account, const QString &idText)
{
    if (!isSameOrigin(request, m_publicUrl))
        return HttpReply::error(403, QStringLiteral("cross-site request refused"));
    // Ending is scoped by account, so another account's session id answers 404.
    if (!m_sessions.endById(account, idText.toLongLong()))
        return HttpReply::error(404, QStringLiteral("no such browser session"));
    return HttpReply::json({{QStringLiteral("status"), QStringLiteral("ended")}});
}

HttpReply DashboardRoutes::signOut(const HttpRequest &request)
{
    if (!isSameOrigin(request, m_publicUrl))
        return HttpReply::error(403, QStringLiteral("cross-site request refused"));
    // Ends the session named by the cookie, and clears the cookie with the Secure flag only when
    // the public URL is https.
    m_sessions.end(request.cookie(SessionStore::kCookieName));
    HttpReply reply = HttpReply::json({{QStringLiteral("status"), QStringLiteral("signed out")}});
    reply.addHeader("Set-Cookie", SessionStore::clearCookieHeader(m_publicUrl.startsWith(QLatin1String("https:"))));
    return reply;
}
