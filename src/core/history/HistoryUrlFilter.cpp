// Which visited URLs are worth archiving: shouldKeepURL and its lists.
#include "HistoryUrlFilter.h"

#include "HistoryScannerDetail.h"

#include <QUrl>

namespace BrowserHistoryScanner {

namespace {

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

bool isPlainHostLabel(QStringView label)
{
    // QUrl rejects a label longer than DNS allows.
    if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
        return false;
    // Punycode labels are left to QUrl, which decodes them.
    if (label.size() >= 4 && label.left(4).compare(u"xn--", Qt::CaseInsensitive) == 0)
        return false;
    for (QChar c : label) {
        if (!isAsciiAlnum(c) && c != u'-')
            return false;
    }
    return true;
}

// QUrl rewrites any host that reads as an IPv4 number ("127.1", "0x7f.0.0.1",
// "01.02.03.04") to dotted-quad form; only that form itself is passed through.
bool isDottedQuad(QStringView host)
{
    int parts = 0;
    for (QStringView label : host.tokenize(u'.', Qt::KeepEmptyParts)) {
        if (++parts > 4 || label.isEmpty() || label.size() > 3 || (label.size() > 1 && label.front() == u'0'))
            return false;
        for (QChar c : label) {
            if (!c.isDigit())
                return false;
        }
        if (label.toInt() > 255)
            return false;
    }
    return parts == 4;
}

} // namespace

namespace detail {

std::optional<UrlHostAndPath> splitPlainHttpUrl(QStringView text)
{
    qsizetype start = 0;
    if (text.startsWith(u"https://", Qt::CaseInsensitive))
        start = 8;
    else if (text.startsWith(u"http://", Qt::CaseInsensitive))
        start = 7;
    else
        return std::nullopt;
    for (QChar c : text) {
        // Spaces, controls, escapes and anything beyond ASCII need QUrl's rules.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == u'%' || c == u'\\')
            return std::nullopt;
    }

    qsizetype end = start;
    while (end < text.size() && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
        ++end;
    QStringView host = text.mid(start, end - start);
    const qsizetype colon = host.indexOf(u':');
    if (colon >= 0) {
        const QStringView port = host.mid(colon + 1);
        if (port.isEmpty() || port.size() > 5)
            return std::nullopt;
        int number = 0;
        for (QChar c : port) {
            if (!c.isDigit())
                return std::nullopt;
            number = number * 10 + c.digitValue();
        }
        if (number > 65535)
            return std::nullopt;
        host = host.left(colon);
    }
    if (host.endsWith(u'.'))
        host.chop(1);
    for (QStringView label : host.tokenize(u'.', Qt::KeepEmptyParts)) {
        if (!isPlainHostLabel(label))
            return std::nullopt;
    }
    // No top-level domain starts with a digit, so such a host may be a number.
    const QStringView lastLabel = host.mid(host.lastIndexOf(u'.') + 1);
    if (!lastLabel.isEmpty() && lastLabel.front().isDigit() && !isDottedQuad(host))
        return std::nullopt;

    qsizetype pathEnd = end;
    while (pathEnd < text.size() && text[pathEnd] != u'?' && text[pathEnd] != u'#')
        ++pathEnd;
    return UrlHostAndPath{host.toString().toLower(), text.mid(end, pathEnd - end).toString().toLower()};
}

std::optional<UrlHostAndPath> splitHttpUrl(const QString &text)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    // QUrl has already applied IDNA mapping, so look-alike full-width letters
    // arrive here as the plain host they stand for.
    QString host = url.host(QUrl::FullyDecoded).toLower();
    // "accounts.google.com." is the same host as without the final dot.
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty())
        return std::nullopt;
    // Decoded, so "/log%69n" is seen as the "/login" it is.
    return UrlHostAndPath{host, url.path(QUrl::FullyDecoded).toLower()};
}

} // namespace detail

namespace {

using detail::UrlHostAndPath;

const QStringList &defaultBlocklist()
{
    static const QStringList hosts{
        QStringLiteral("accounts.google.com"),
        QStringLiteral("login.microsoftonline.com"),
        QStringLiteral("appleid.apple.com"),
        QStringLiteral("auth0.com"),
        QStringLiteral("okta.com"),
    };
    return hosts;
}

const QStringList &sensitivePathNeedles()
{
    static const QStringList needles{
        QStringLiteral("/password"), QStringLiteral("/reset-password"), QStringLiteral("/signin"),
        QStringLiteral("/sign-in"),  QStringLiteral("/login"),          QStringLiteral("/oauth"),
        QStringLiteral("/callback"),
    };
    return needles;
}

} // namespace

bool shouldKeepURL(const QString &text)
{
    // Nearly every stored URL is plain ASCII http(s); splitting those by hand
    // keeps the filter off the scan's critical path. QUrl decides the rest.
    std::optional<UrlHostAndPath> parts = detail::splitPlainHttpUrl(text);
    if (!parts)
        parts = detail::splitHttpUrl(text);
    if (!parts)
        return false;

    const QString &host = parts->host;
    for (const QString &blocked : defaultBlocklist()) {
        // The blocked name itself or a sub-domain of it, never "xokta.com".
        if (host.endsWith(blocked)
            && (host.size() == blocked.size() || host.at(host.size() - blocked.size() - 1) == QLatin1Char('.')))
            return false;
    }

    // Every needle starts with a slash, so only the places after one need comparing.
    const QString &path = parts->path;
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0;
         slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        const QStringView rest = QStringView(path).mid(slash);
        for (const QString &needle : sensitivePathNeedles()) {
            if (rest.startsWith(needle))
                return false;
        }
    }
    return true;
}

} // namespace BrowserHistoryScanner
