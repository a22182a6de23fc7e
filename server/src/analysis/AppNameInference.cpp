/*
 * Names a screenshot's application or window title from OCR lines whose top lies in the upper 15%
 * of the image, using fixed tables of application and site names. applicationFromTitle splits a
 * line at its last spaced dash and looks up the tail; windowTitle returns the text before the
 * dash, infer the application's name. When no title matches, infer falls back to the first
 * top-band line carrying a URL whose host siteNameForHost recognises, choosing the longest
 * matching domain. Lines are scanned in the order given.
 */
#include "analysis/AppNameInference.h"

#include "analysis/UrlExtractor.h"

#include <QRegularExpression>
#include <QUrl>

namespace AppNameInference {
namespace {

// The share of the image height where title bars and address bars live.
constexpr double kTopBand = 0.15;

// Pairs the text to look for with the name to report for it.
struct Name
{
    const char *match;
    const char *name;
};

// Window titles end with the application's own name after a dash.
constexpr Name kApplications[] = {
    {"Mozilla Firefox", "Firefox"},
    {"Firefox", "Firefox"},
    {"Google Chrome", "Google Chrome"},
    {"Chromium", "Chromium"},
    {"Brave", "Brave"},
    {"Microsoft Edge", "Microsoft Edge"},
    {"Visual Studio Code", "Visual Studio Code"},
    {"Mozilla Thunderbird", "Thunderbird"},
    {"Thunderbird", "Thunderbird"},
    {"LibreOffice Writer", "LibreOffice Writer"},
    {"LibreOffice Calc", "LibreOffice Calc"},
    {"LibreOffice Impress", "LibreOffice Impress"},
    {"GIMP", "GIMP"},
    {"Inkscape", "Inkscape"},
    {"Konsole", "Konsole"},
    {"Kate", "Kate"},
    {"Okular", "Okular"},
    {"Document Viewer", "Document Viewer"},
    {"Obsidian", "Obsidian"},
    {"Slack", "Slack"},
    {"Discord", "Discord"},
    {"Qt Creator", "Qt Creator"},
};

// Hosts and their subdomains; the longest match wins (Gmail before Google).
constexpr Name kSites[] = {
    {"github.com", "GitHub"},
    {"gitlab.com", "GitLab"},
    {"youtube.com", "YouTube"},
    {"stackoverflow.com", "Stack Overflow"},
    {"wikipedia.org", "Wikipedia"},
    {"reddit.com", "Reddit"},
    {"x.com", "X"},
    {"twitter.com", "X"},
    {"linkedin.com", "LinkedIn"},
    {"mail.google.com", "Gmail"},
    {"docs.google.com", "Google Docs"},
    {"figma.com", "Figma"},
    {"notion.so", "Notion"},
    {"app.slack.com", "Slack"},
    {"news.ycombinator.com", "Hacker News"},
    {"developer.mozilla.org", "MDN Web Docs"},
    {"medium.com", "Medium"},
    {"amazon.com", "Amazon"},
};

// The application a window title names, and what the title says before it.
std::optional<QString> applicationFromTitle(const QString &line, QString *before = nullptr)
{
    // Whitespace is required on both sides so hyphenated words like "Wi-Fi" never split; hyphen,
    // en dash and em dash all count. Static, so it is compiled once.
    static const QRegularExpression separator(QStringLiteral("\\s[-\u2013\u2014]\\s"));
    // simplified() collapses whitespace runs to one space, so every match is exactly three
    // characters long, which is why the tail starts at cut + 3.
    const QString text = line.simplified();
    // The last dash is used so "Notes - Draft - Firefox" keeps "Notes - Draft" as the title.
    const qsizetype cut = text.lastIndexOf(separator);
    if (cut < 0)
        return std::nullopt;
    const QString tail = text.mid(cut + 3).trimmed();
    for (const Name &app : kApplications) {
        // The whole tail must equal an entry, ignoring case, so "Firefox Nightly" matches nothing;
        // that is why both "Mozilla Firefox" and "Firefox" are listed.
        if (tail.compare(QLatin1String(app.match), Qt::CaseInsensitive) == 0) {
            if (before)
                *before = text.left(cut).trimmed();
            return QString::fromLatin1(app.name);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> siteNameForHost(const QString &host)
{
    const QString lower = host.toLower();
    std::optional<QString> best;
    qsizetype bestLength = 0;
    for (const Name &site : kSites) {
        const QLatin1String domain(site.match);
        // Exact host or a subdomain at a dot boundary: "gist.github.com" matches github.com, while
        // "notgithub.com" fails because the character before the domain is 't'.
        const bool matches = lower == domain
            || (lower.endsWith(domain) && lower.at(lower.size() - domain.size() - 1) == QLatin1Char('.'));
        // The strict comparison means a later entry of equal length never replaces an earlier one.
        if (matches && domain.size() > bestLength) {
            best = QString::fromLatin1(site.name);
            bestLength = domain.size();
        }
    }
    return best;
}

std::optional<QString> windowTitle(const QVector<OcrLine> &lines, int imageHeight)
{
    if (imageHeight <= 0)
        return std::nullopt;
    // Truncated to int: a 1000-pixel-high image gives a band ending at 150, so a line whose top is
    // 150 counts and 151 does not.
    const int bandBottom = int(imageHeight * kTopBand);
    for (const OcrLine &line : lines) {
        QString title;
        // Returns the first band line in input order whose tail names a known application.
        if (line.box.top() <= bandBottom && applicationFromTitle(line.text, &title) && !title.isEmpty())
            return title;
    }
    return std::nullopt;
}

std::optional<QString> infer(const QVector<OcrLine> &lines, int imageHeight)
{
    if (imageHeight <= 0)
        return std::nullopt;
    const int bandBottom = int(imageHeight * kTopBand);
    std::optional<QString> fromAddress;
    for (const OcrLine &line : lines) {
        if (line.box.top() > bandBottom)
            continue;
        // A title match returns at once, even when an address was already found on an earlier
        // line.
        if (auto app = applicationFromTitle(line.text))
            return app;
        // Only the first line yielding a known site is kept; later addresses are not examined.
        if (!fromAddress) {
            for (const QString &url : UrlExtractor::extract(line.text)) {
                // A URL without a parsable host gives an empty host, which matches no site.
                if ((fromAddress = siteNameForHost(QUrl(url).host())))
                    break;
            }
        }
    }
    return fromAddress;
}

} // namespace AppNameInference
