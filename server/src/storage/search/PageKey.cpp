#include "storage/search/PageKey.h"

#include <QList>
#include <QPair>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>

namespace PageKey {

bool isTrackingParameter(const QString &name)
{
    // Matching ignores case, so "UTM_Source" and "FBCLID" are both tracking parameters.
    const QString lower = name.toLower();
    if (lower.startsWith(QLatin1String("utm_")))
        return true;
    static const QStringList names{
        QStringLiteral("ref"),    QStringLiteral("ref_src"), QStringLiteral("fbclid"), QStringLiteral("gclid"),
        QStringLiteral("dclid"),  QStringLiteral("msclkid"), QStringLiteral("mc_cid"), QStringLiteral("mc_eid"),
        QStringLiteral("igshid"), QStringLiteral("yclid"),   QStringLiteral("_ga"),    QStringLiteral("_hsenc"),
        QStringLiteral("_hsmi"),  QStringLiteral("si"),
    };
    return names.contains(lower);
}

QString of(const QString &url)
{
    QUrl parsed(url);
    // An address QUrl cannot parse, or one without a host (a bare word), is its own key apart from
    // surrounding spaces.
    if (!parsed.isValid() || parsed.host().isEmpty())
        return url.trimmed();
    QString host = parsed.host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    QList<QPair<QString, QString>> kept;
    for (const auto &item : QUrlQuery(parsed).queryItems(QUrl::FullyEncoded)) {
        if (!isTrackingParameter(item.first))
            kept.append(item);
    }
    // Pairs sort by name, then by value, so "?b=2&a=1" and "?a=1&b=2" give one key; a repeated
    // name stays once per value.
    std::sort(kept.begin(), kept.end());
    QString path = parsed.path(QUrl::FullyEncoded);
    // Every trailing slash goes, so a root path "/" becomes empty and "example.com/" keys like
    // "example.com".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // http and https of one address show the same page.
    const QString scheme = parsed.scheme().toLower();
    QString key = (scheme == QLatin1String("https") ? QStringLiteral("http") : scheme) + QStringLiteral("://") + host;
    if (parsed.port() != -1)
        key += QLatin1Char(':') + QString::number(parsed.port());
    key += path;
    for (qsizetype i = 0; i < kept.size(); ++i)
        key += (i == 0 ? QLatin1Char('?') : QLatin1Char('&')) + kept[i].first + QLatin1Char('=') + kept[i].second;
    return key;
}

} // namespace PageKey
