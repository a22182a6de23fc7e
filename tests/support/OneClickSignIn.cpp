/*
 * Plays a browser on the sign-in page: fetches it, copies its hidden form fields, posts them back,
 * and returns the Location header of the answer. Redirects are not followed, so that header stays
 * readable.
 */
#include "OneClickSignIn.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUrlQuery>

namespace OneClickSignIn {

namespace {

// Returns what has arrived after at most 15 s; a reply that never finishes yields partial or empty
// bytes.
QByteArray fetch(QNetworkReply *reply)
{
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(15000);
    return reply->readAll();
}

} // namespace

QString callbackFor(const QUrl &signInPage)
{
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const QString page = QString::fromUtf8(fetch(network.get(QNetworkRequest(signInPage))));
    QUrlQuery form;
    // Matches only inputs written with type, name and value in exactly this order and quoting.
    static const QRegularExpression hidden(
        QStringLiteral("<input type=\"hidden\" name=\"(\\w+)\" value=\"([^\"]*)\">"));
    for (auto match = hidden.globalMatch(page); match.hasNext();) {
        const auto field = match.next();
        form.addQueryItem(field.captured(1), field.captured(2));
    }
    // Without a nonce field the page is taken not to be the form, and an empty string is returned.
    if (!form.hasQueryItem(QStringLiteral("nonce")))
        return {};
    QNetworkRequest post(signInPage);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = network.post(post, form.toString(QUrl::FullyEncoded).toLatin1());
    fetch(reply);
    return QString::fromUtf8(reply->rawHeader("Location"));
}

} // namespace OneClickSignIn
