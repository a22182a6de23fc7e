/*
 * Decides whether a request's Origin header names this service, either as reached through the Host
 * header or as its public URL; a request with no Origin passes.
 */
#include "routes/SameOrigin.h"

#include "http/HttpRequest.h"

#include <QUrl>

namespace {

bool sameHostAndPort(const QUrl &a, const QUrl &b, int defaultPort)
{
    return a.isValid() && b.isValid() && !a.host().isEmpty() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

} // namespace

bool isSameOrigin(const HttpRequest &request, const QString &publicUrl)
{
    const QByteArray origin = request.header("origin");
    if (origin.isEmpty())
        return true;
    const QUrl url(QString::fromLatin1(origin));
    // The default port comes from the Origin's scheme and applies to both sides: an https Origin
    // and a Host that give no port both count as 443 and match.
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    const QUrl host(url.scheme() + QStringLiteral("://") + QString::fromLatin1(request.header("host")));
    const QUrl published(publicUrl);
    return sameHostAndPort(url, host, defaultPort)
        || (!publicUrl.isEmpty() && url.scheme() == published.scheme() && sameHostAndPort(url, published, defaultPort));
}
