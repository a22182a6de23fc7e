// Which visited URLs are worth archiving: shouldKeepURL and its lists, and
// the never-keep site rules of the account.
#include "HistoryUrlFilter.h"

#include "HistoryScannerDetail.h"

#include <QUrl>

#include <algorithm>

namespace BrowserHistoryScanner {

namespace {

// ASCII letters only: everything compared here is a plain URL's or a
// lower-cased one's, and the lists hold lower-case text (the built-in ones
// ASCII, a never-keep rule's host lower-cased as splitHttpUrl does it).
template<typename LowerText>
bool equalsIgnoringAsciiCase(QStringView text, LowerText lower)
{
    if (text.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + (u'a' - u'A'));
        if (c != QChar(lower[i]).unicode())
            return false;
    }
    return true;
}

// The site itself or a subdomain of it, never "xokta.com" for "okta.com".
template<typename LowerText>
bool isHostOrSubdomainOf(QStringView host, LowerText site)
{
    return host.size() >= site.size() && equalsIgnoringAsciiCase(host.right(site.size()), site)
        && (host.size() == site.size() || host.at(host.size() - site.size() - 1) == u'.');
}

bool startsWithIgnoringAsciiCase(QStringView text, QLatin1StringView lower)
{
    return text.size() >= lower.size() && equalsIgnoringAsciiCase(text.left(lower.size()), lower);
}

// Spaces, controls, escapes and anything beyond ASCII need QUrl's rules.
// This runs for every visit of a scan: the characters are checked in blocks
// of a fixed size without a branch, which the compiler turns into vector
// instructions, four times as fast as a character at a time.
bool onlyPlainCharacters(QStringView text)
{
    const auto needsQUrl = [](char16_t u) {
        return unsigned(char16_t(u - 0x21) >= 0x5E) | unsigned(u == u'%') | unsigned(u == u'\\');
    };
    constexpr qsizetype kBlock = 16;
    const char16_t *chars = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
    for (; i + kBlock <= size; i += kBlock) {
        unsigned found = 0;
        for (qsizetype k = 0; k < kBlock; ++k)
            found |= needsQUrl(chars[i + k]);
        if (found)
            return false;
    }
    unsigned found = 0;
    for (; i < size; ++i)
        found |= needsQUrl(chars[i]);
    return !found;
}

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
    if (startsWithIgnoringAsciiCase(label, QLatin1StringView("xn--")))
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

// A plain URL's host (no final dot) and path as they stand in it, case and
// all: the filter compares them without copying, as it does for every
// visit of a scan.
struct HostAndPathView
{
    QStringView host;
    QStringView path;
};

std::optional<HostAndPathView> plainHostAndPath(QStringView text)
{
    qsizetype start = 0;
    if (startsWithIgnoringAsciiCase(text, QLatin1StringView("https://")))
        start = 8;
    else if (startsWithIgnoringAsciiCase(text, QLatin1StringView("http://")))
        start = 7;
    else
        return std::nullopt;
    if (!onlyPlainCharacters(text))
        return std::nullopt;

    // The host ends at the path, the query or the fragment; the path at
    // either of the last two.
    const auto firstOf = [&text](char16_t c, qsizetype from, qsizetype notFound) {
        const qsizetype at = text.indexOf(QChar(c), from);
        return at < 0 ? notFound : at;
    };
    const qsizetype fragment = firstOf(u'#', start, text.size());
    const qsizetype pathEnd = std::min(firstOf(u'?', start, fragment), fragment);
    const qsizetype end = std::min(firstOf(u'/', start, pathEnd), pathEnd);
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
    for (qsizetype from = 0;;) {
        const qsizetype dot = host.indexOf(u'.', from);
        if (!isPlainHostLabel(host.mid(from, (dot < 0 ? host.size() : dot) - from)))
            return std::nullopt;
        if (dot < 0)
            break;
        from = dot + 1;
    }
    // No top-level domain starts with a digit, so such a host may be a number.
    const QStringView lastLabel = host.mid(host.lastIndexOf(u'.') + 1);
    if (!lastLabel.isEmpty() && lastLabel.front().isDigit() && !isDottedQuad(host))
        return std::nullopt;

    return HostAndPathView{host, text.mid(end, pathEnd - end)};
}

constexpr QLatin1StringView kBlockedHosts[] = {
    QLatin1StringView("accounts.google.com"), QLatin1StringView("login.microsoftonline.com"),
    QLatin1StringView("appleid.apple.com"),   QLatin1StringView("auth0.com"),
    QLatin1StringView("okta.com"),
};

constexpr QLatin1StringView kSensitivePathNeedles[] = {
    QLatin1StringView("/password"), QLatin1StringView("/reset-password"), QLatin1StringView("/signin"),
    QLatin1StringView("/sign-in"),  QLatin1StringView("/login"),          QLatin1StringView("/oauth"),
    QLatin1StringView("/callback"),
};

bool keepHostAndPath(QStringView host, QStringView path)
{
    for (const QLatin1StringView blocked : kBlockedHosts) {
        if (isHostOrSubdomainOf(host, blocked))
            return false;
    }
    // Every needle starts with a slash, so only the places after one need comparing.
    for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1)) {
        const QStringView rest = path.mid(slash);
        if (rest.size() < 2)
            break;
        // Most segments share no first letter with any needle.
        const char16_t first = rest[1].unicode() | 0x20;
        for (const QLatin1StringView needle : kSensitivePathNeedles) {
            if (char16_t(needle[1].toLatin1()) == first && startsWithIgnoringAsciiCase(rest, needle))
                return false;
        }
    }
    return true;
}

} // namespace

namespace detail {

std::optional<UrlHostAndPath> splitPlainHttpUrl(QStringView text)
{
    const std::optional<HostAndPathView> parts = plainHostAndPath(text);
    if (!parts)
        return std::nullopt;
    return UrlHostAndPath{parts->host.toString().toLower(), parts->path.toString().toLower()};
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

bool isOnSites(const QString &text, const QStringList &siteHosts)
{
    if (siteHosts.isEmpty())
        return false;
    const auto onASite = [&siteHosts](QStringView host) {
        return std::any_of(siteHosts.cbegin(), siteHosts.cend(),
                           [host](const QString &site) { return isHostOrSubdomainOf(host, QStringView(site)); });
    };
    if (const std::optional<HostAndPathView> plain = plainHostAndPath(text))
        return onASite(plain->host);
    const std::optional<detail::UrlHostAndPath> parts = detail::splitHttpUrl(text);
    return parts && onASite(parts->host);
}

QString siteRuleHost(const QString &site)
{
    QString text = site.trimmed();
    // "*.bank.example" and ".bank.example" say what a site rule means anyway.
    if (text.startsWith(QLatin1String("*.")))
        text.remove(0, 2);
    else if (text.startsWith(QLatin1Char('.')))
        text.remove(0, 1);
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("http://"));
    // The same reading as a visited URL's: IDNA-mapped, lower case, no
    // final dot, so that a rule and a visit of one host compare equal.
    const std::optional<detail::UrlHostAndPath> parts = detail::splitHttpUrl(text);
    return parts ? parts->host : QString();
}

bool shouldKeepURL(const QString &text)
{
    // Nearly every stored URL is plain ASCII http(s): those are checked where
    // they stand, without QUrl and without a copy, which keeps the filter off
    // the scan's critical path. QUrl decides the rest.
    if (const std::optional<HostAndPathView> plain = plainHostAndPath(text))
        return keepHostAndPath(plain->host, plain->path);
    const std::optional<detail::UrlHostAndPath> parts = detail::splitHttpUrl(text);
    return parts && keepHostAndPath(parts->host, parts->path);
}

} // namespace BrowserHistoryScanner
