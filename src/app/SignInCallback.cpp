#include "SignInCallback.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace SignInCallback {

namespace {

const QString kScheme = QStringLiteral("halvest");
const QString kHost = QStringLiteral("auth-callback");

// QUrl folds scheme and host to lower case; the callback's must match as written.
bool authorityIsExact(const QString &text)
{
    const QString prefix = kScheme + QStringLiteral("://");
    if (!text.startsWith(prefix))
        return false;
    const qsizetype start = prefix.size();
    qsizetype end = start;
    while (end < text.size() && text.at(end) != u'/' && text.at(end) != u'?' && text.at(end) != u'#')
        ++end;
    return QStringView(text).mid(start, end - start) == kHost;
}

// RFC 6750's b64token: the token goes into an Authorization header as it
// stands, so nothing that could end or split that header may pass.
bool isBearerToken(const QString &token)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9\\-._~+/]+=*$"));
    return form.match(token).hasMatch();
}

std::optional<QString> firstItem(const QList<QPair<QString, QString>> &items, const QString &name)
{
    for (const auto &item : items) {
        if (item.first == name)
            return item.second;
    }
    return std::nullopt;
}

} // namespace

std::optional<Callback> parse(const QString &text)
{
    if (text.isEmpty() || text.size() > kMaxLength)
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != kScheme || url.host() != kHost || !authorityIsExact(text))
        return std::nullopt;
    if (!url.hasQuery())
        return std::nullopt;
    const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    // An item written "token" without "=" has no value; it still counts as
    // the first one, so a later "token=" cannot stand in for it.
    const std::optional<QString> token = firstItem(items, QStringLiteral("token"));
    if (!token || token->isEmpty() || !token->startsWith(QLatin1String(kTokenPrefix)) || !isBearerToken(*token))
        return std::nullopt;
    return Callback{*token, firstItem(items, QStringLiteral("state"))};
}

} // namespace SignInCallback
