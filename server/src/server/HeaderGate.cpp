/*
 * Decides from the request line and headers alone whether to refuse a request before its body is
 * read. A path under /api/ that brings a body needs a bearer token that TokenStore accepts. Any
 * other path may bring at most kMaxBodyOutsideApi bytes, and no chunked body. A refusal is a
 * complete closing answer from ConnectionWatch; an empty result lets the request through.
 */
#include "server/HeaderGate.h"

#include "auth/TokenStore.h"
#include "server/ConnectionWatch.h"

#include <QList>
#include <QUrl>

namespace {

// The decoded path of the request line's target, as the routes will see it.
QString targetPath(const QByteArray &requestLine)
{
    // simplified() trims and collapses runs of whitespace, so "GET  /x HTTP/1.1\r" splits into
    // three parts and the target is the second.
    const QList<QByteArray> parts = requestLine.simplified().split(' ');
    if (parts.size() < 2)
        return {};
    const QByteArray &target = parts.at(1);
    // An origin-form target such as "/a%2Fb" gets a placeholder host so QUrl reads it as a path;
    // an absolute-form target is parsed as it is.
    const QUrl url = target.startsWith('/') ? QUrl(QStringLiteral("http://localhost") + QString::fromLatin1(target))
                                            : QUrl(QString::fromLatin1(target));
    // Fully decoded, "/%61pi/x" becomes "/api/x", so the prefix test sees the path the routes will
    // see.
    return url.path(QUrl::FullyDecoded);
}

QByteArray bearerToken(const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        const qsizetype colon = line.indexOf(':');
        // Only the first Authorization line counts; when its scheme is not Bearer, no token is
        // returned.
        if (colon <= 0 || line.first(colon).trimmed().toLower() != "authorization")
            continue;
        const QByteArray value = line.sliced(colon + 1).trimmed();
        const qsizetype space = value.indexOf(' ');
        if (space <= 0 || value.left(space).compare("bearer", Qt::CaseInsensitive) != 0)
            return {};
        return value.mid(space + 1).trimmed();
    }
    return {};
}

} // namespace

namespace HeaderGate {

QByteArray check(const QByteArray &headers, qint64 bodyLength, TokenStore &tokens)
{
    const QList<QByteArray> lines = headers.split('\n');
    const QString path = targetPath(lines.value(0));
    // "/api" without the trailing slash falls under the limit for other paths.
    if (path.startsWith(QLatin1String("/api/"))) {
        // Only a request that brings a body is worth refusing here; the
        // routes answer the rest with the same 401.
        if (bodyLength != 0 && !tokens.verify(bearerToken(lines)))
            return ConnectionWatch::closingAnswer("401 Unauthorized", R"({"error":"unauthorized"})");
        return {};
    }
    // A chunked body (-1) has no size known ahead, so it is refused here; 65536 bytes pass and
    // 65537 do not.
    if (bodyLength < 0 || bodyLength > kMaxBodyOutsideApi)
        return ConnectionWatch::closingAnswer("413 Payload Too Large",
                                              R"({"error":"only the API accepts request bodies this large"})");
    return {};
}

} // namespace HeaderGate
