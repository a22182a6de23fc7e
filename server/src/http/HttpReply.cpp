#include "http/HttpReply.h"

#include <QJsonDocument>

HttpReply HttpReply::json(const QJsonObject &object, int status)
{
    return HttpReply{status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact), {}};
}

HttpReply HttpReply::error(int status, const QString &message)
{
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

HttpReply HttpReply::databaseUnavailable(const QString &cause)
{
    HttpReply reply
        = error(503, QStringLiteral("the archive's database cannot be reached; try again shortly")).withCause(cause);
    reply.addHeader("Retry-After", "30");
    return reply;
}

HttpReply HttpReply::html(const QByteArray &page, int status)
{
    HttpReply reply{status, "text/html; charset=utf-8", page, {}};
    reply.addHeader("X-Content-Type-Options", "nosniff");
    reply.addHeader("X-Frame-Options", "DENY");
    // Sign-in links carry one-time codes in the URL; never pass them on to
    // another site. "same-origin" rather than "no-referrer": with the latter a
    // browser sends "Origin: null" on the page's own form posts, which the
    // one-click check must refuse as foreign.
    reply.addHeader("Referrer-Policy", "same-origin");
    return reply;
}

HttpReply HttpReply::redirect(const QByteArray &location)
{
    HttpReply reply{302, "text/plain", {}, {}};
    reply.addHeader("Location", location);
    reply.addHeader("Cache-Control", "no-store");
    return reply;
}

HttpReply HttpReply::withCause(const QString &why) &&
{
    cause = why;
    return std::move(*this);
}

QByteArray HttpReply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void HttpReply::addHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append(qMakePair(name, value));
}
