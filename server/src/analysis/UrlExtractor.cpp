#include "analysis/UrlExtractor.h"

#include "analysis/TextWords.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QVector>
#include <algorithm>

namespace UrlExtractor {
namespace {

// Bare words with a dot are often file names ("notes.txt", "main.cpp"); only
// top-level domains people actually browse make them count as addresses.
bool isKnownTopLevelDomain(const QString &tld)
{
    static const QSet<QString> known = {
        QStringLiteral("com"),  QStringLiteral("org"),  QStringLiteral("net"),  QStringLiteral("edu"),
        QStringLiteral("gov"),  QStringLiteral("io"),   QStringLiteral("dev"),  QStringLiteral("app"),
        QStringLiteral("ai"),   QStringLiteral("co"),   QStringLiteral("uk"),   QStringLiteral("de"),
        QStringLiteral("fr"),   QStringLiteral("nl"),   QStringLiteral("eu"),   QStringLiteral("ca"),
        QStringLiteral("au"),   QStringLiteral("jp"),   QStringLiteral("us"),   QStringLiteral("info"),
        QStringLiteral("me"),   QStringLiteral("tv"),   QStringLiteral("ch"),   QStringLiteral("se"),
        QStringLiteral("es"),   QStringLiteral("it"),   QStringLiteral("be"),   QStringLiteral("at"),
        QStringLiteral("ly"),   QStringLiteral("gg"),   QStringLiteral("so"),   QStringLiteral("xyz"),
        QStringLiteral("news"), QStringLiteral("blog"), QStringLiteral("wiki"), QStringLiteral("social"),
    };
    return known.contains(tld);
}

// A host a person could have meant: a name under a top-level domain of
// letters, "localhost" or an IP address as written. OCR remnants ("https://exa",
// "http://2") are not hosts.
bool isPlausibleHost(const QUrl &url, const QString &written)
{
    const QString host = url.host();
    // QUrl reads "http://2" as 0.0.0.2; only addresses written out count.
    if (host == QLatin1String("localhost")
        || (!QHostAddress(host).isNull() && written.contains(host, Qt::CaseInsensitive)))
        return true;
    static const QRegularExpression name(QStringLiteral(R"(^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,24}$)"));
    return name.match(host).hasMatch();
}

// Undoes the slips OCR makes in addresses: a space or a lost slash in the
// scheme ("https: //", "http:/www", "https//"), a link's underline read as
// "_" before it, "www" misread as "vww", and spaces around the dots
// of a host ("sub. example. com"). A spaced host is only joined when it
// cannot be the end of one sentence and the start of the next: it follows a
// scheme or "www", or it has three or more lower-case labels, none a common
// word, ending in a known top-level domain.
QString rejoinSlips(const QString &text)
{
    static const QRegularExpression scheme(
        QStringLiteral(R"((?<![\p{L}\d@])(https?) ?(?::[ ]?/{1,2}|;[ ]?/{1,2}|//) ?(?=[\w\[]))"),
        QRegularExpression::CaseInsensitiveOption);
    QString joined = text;
    joined.replace(scheme, QStringLiteral("\\1://"));
    // "www" read as "vww" or "wvww": only w and v, as the first label.
    static const QRegularExpression misreadWww(
        QStringLiteral(R"((?<![\w@.\-])((?:https?://)?)(?=[vw]*w[vw]*w)[vw]{3,5}\.(?=[a-z0-9]))"),
        QRegularExpression::CaseInsensitiveOption);
    joined.replace(misreadWww, QStringLiteral("\\1www."));

    static const QRegularExpression spacedHost(
        QStringLiteral(R"((?<![\w@.\-])(?<!@ )((?:https?://)?)((?:[a-z0-9][a-z0-9-]* ?\. ?)+[a-z]{2,12})(?![\w@]))"));
    QString result;
    qsizetype copied = 0;
    auto matches = spacedHost.globalMatch(joined);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const QString host = match.captured(2);
        if (!host.contains(QLatin1Char(' ')))
            continue;
        QStringList labels = host.split(QLatin1Char('.'));
        for (QString &label : labels)
            label = label.trimmed();
        const bool afterScheme = !match.captured(1).isEmpty();
        const bool www = labels.first() == QLatin1String("www");
        bool wordLike = false;
        for (qsizetype i = 0; i + 1 < labels.size(); ++i)
            wordLike = wordLike || labels[i].size() < 2
                || (TextWords::isStopWord(labels[i]) && labels[i] != QLatin1String("www"));
        const bool standalone = labels.size() >= 3 && !wordLike && isKnownTopLevelDomain(labels.last());
        if (!afterScheme && !www && !standalone)
            continue;
        result += QStringView(joined).mid(copied, match.capturedStart(2) - copied);
        result += labels.join(QLatin1Char('.'));
        copied = match.capturedEnd(2);
    }
    result += QStringView(joined).mid(copied);
    return result;
}

QString trimTrailingPunctuation(QString candidate)
{
    static const QString trailing = QStringLiteral(".,;:!?'\"*");
    while (!candidate.isEmpty()) {
        const QChar last = candidate.back();
        if (trailing.contains(last)) {
            candidate.chop(1);
            continue;
        }
        // A closing bracket belongs to the URL only when it also opened one
        // (Wikipedia's "Foo_(bar)"); otherwise it closes the sentence.
        const struct
        {
            QChar open, close;
        } pairs[] = {
            {QLatin1Char('('), QLatin1Char(')')},
            {QLatin1Char('['), QLatin1Char(']')},
        };
        bool chopped = false;
        for (const auto &pair : pairs) {
            if (last == pair.close && candidate.count(pair.open) < candidate.count(pair.close)) {
                candidate.chop(1);
                chopped = true;
            }
        }
        if (!chopped)
            break;
    }
    return candidate;
}

QString normalise(const QString &candidate, bool hasScheme)
{
    QUrl url(hasScheme ? candidate : QStringLiteral("https://") + candidate, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty() || !isPlausibleHost(url, candidate))
        return {};
    url.setScheme(url.scheme().toLower());
    url.setHost(url.host().toLower());
    if (url.path() == QLatin1String("/") && !url.hasQuery() && !url.hasFragment())
        url.setPath(QString());
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

QStringList extract(const QString &written)
{
    const QString text = rejoinSlips(written);
    static const QRegularExpression withScheme(QStringLiteral(R"((?<![\p{L}\d@])https?://[^\s<>"'`{}|\\^]+)"),
                                               QRegularExpression::CaseInsensitiveOption);
    // Labels of letters, digits and inner hyphens; a dot-separated host that is
    // not part of an e-mail address or a longer dotted word.
    static const QRegularExpression bareDomain(
        QStringLiteral(
            R"((?<![\w@./:-])(?<!@ )((?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+([a-z]{2,12}))(?![\w@-])((?::\d{2,5})?(?:/[^\s<>"'`{}|\\^]*)?))"),
        QRegularExpression::CaseInsensitiveOption);

    QVector<QPair<qsizetype, QString>> found;

    // Addresses with a scheme are blanked out so the bare-domain pass does not
    // find their hosts a second time.
    QString rest = text;
    auto schemeMatches = withScheme.globalMatch(text);
    while (schemeMatches.hasNext()) {
        const auto match = schemeMatches.next();
        found.append({match.capturedStart(0), normalise(trimTrailingPunctuation(match.captured(0)), true)});
        rest.replace(match.capturedStart(0), match.capturedLength(0),
                     QString(match.capturedLength(0), QLatin1Char(' ')));
    }
    auto bareMatches = bareDomain.globalMatch(rest);
    while (bareMatches.hasNext()) {
        const auto match = bareMatches.next();
        if (!isKnownTopLevelDomain(match.captured(2).toLower()))
            continue;
        found.append(
            {match.capturedStart(0), normalise(trimTrailingPunctuation(match.captured(1) + match.captured(3)), false)});
    }
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });

    QStringList urls;
    QSet<QString> seen;
    for (const auto &[position, url] : std::as_const(found)) {
        if (url.isEmpty() || seen.contains(url))
            continue;
        seen.insert(url);
        urls.append(url);
        if (urls.size() == kMaxUrls)
            break;
    }
    return urls;
}

} // namespace UrlExtractor
