/*
 * Decides whether a visit or a screenshot falls under an account's never-keep rules, and puts
 * typed rule values into their stored form. The constructor splits the rules by kind into a site
 * list and a word list. refusesVisit() and refusesScreenshot() test those lists through
 * onAnySite() and containsAnyWord(). The static siteValue(), wordValue() and ruleValue() normalise
 * input, so a stored site is a lower-case host that isOnSite() can compare by suffix.
 */
#include "storage/NeverKeepMatcher.h"

#include "storage/tables/NeverKeepRules.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

constexpr int kMaxWordLength = 200;

QString hostOf(const QString &address)
{
    const QString trimmed = address.trimmed();
    // Addresses read off a screen often come without their scheme.
    const QUrl url(trimmed.contains(QLatin1String("://")) ? trimmed : QStringLiteral("http://") + trimmed);
    QString host = url.host().toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

bool isHostLabel(QStringView label)
{
    // A label is one to 63 letters, digits or hyphens, with no hyphen at either end; the empty
    // label from a doubled dot fails here.
    if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
        return false;
    for (QChar c : label) {
        if (!c.isLetterOrNumber() && c != u'-')
            return false;
    }
    return true;
}

} // namespace

NeverKeepMatcher::NeverKeepMatcher(const QList<NeverKeepRule> &rules)
{
    for (const NeverKeepRule &rule : rules) {
        // Rules of any other kind are left out of both lists.
        if (rule.kind == QLatin1String(NeverKeepRules::kSite))
            m_sites.append(rule.value);
        else if (rule.kind == QLatin1String(NeverKeepRules::kWord))
            m_words.append(rule.value);
    }
}

bool NeverKeepMatcher::isOnSite(const QString &url, const QString &site)
{
    const QString host = hostOf(url);
    return !site.isEmpty() && host.size() >= site.size() && host.endsWith(site)
        && (host.size() == site.size() || host.at(host.size() - site.size() - 1) == QLatin1Char('.'));
}

bool NeverKeepMatcher::onAnySite(const QString &url) const
{
    for (const QString &site : m_sites) {
        if (isOnSite(url, site))
            return true;
    }
    return false;
}

bool NeverKeepMatcher::containsAnyWord(const QString &text) const
{
    for (const QString &word : m_words) {
        // A plain substring test, so a word also matches inside longer words.
        if (text.contains(word, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool NeverKeepMatcher::refusesVisit(const QString &url, const QString &title) const
{
    // The address is tested both as a site and for the words.
    return onAnySite(url) || containsAnyWord(url) || containsAnyWord(title);
}

bool NeverKeepMatcher::refusesScreenshot(const QString &title, const QString &summary, const QString &text,
                                         const QStringList &urls) const
{
    if (containsAnyWord(title) || containsAnyWord(summary) || containsAnyWord(text))
        return true;
    for (const QString &url : urls) {
        if (onAnySite(url) || containsAnyWord(url))
            return true;
    }
    return false;
}

std::optional<QString> NeverKeepMatcher::siteValue(const QString &input, QString *error)
{
    QString text = input.trimmed();
    if (text.isEmpty()) {
        *error = QStringLiteral("Type a site's name, such as bank.example.");
        return std::nullopt;
    }
    // Example: "*.Bank.Example" loses its wildcard here and becomes "bank.example" through
    // hostOf() below.
    if (text.startsWith(QLatin1String("*.")))
        text = text.mid(2);
    // A site is a host: user names, spaces and the like name none.
    static const QRegularExpression odd(QStringLiteral("[\\s@\\\\]"));
    if (text.contains(odd)) {
        *error = QStringLiteral("“%1” is not a site's name: give a host name such as bank.example.").arg(input.trimmed());
        return std::nullopt;
    }
    // Only http and https are accepted; any other scheme written before "://" is refused.
    if (text.contains(QLatin1String("://"))) {
        const QString scheme = text.section(QLatin1String("://"), 0, 0).toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            *error = QStringLiteral("“%1” is not a web address: give a host name such as bank.example.")
                         .arg(input.trimmed());
            return std::nullopt;
        }
    }
    const QString host = hostOf(text);
    const QList<QStringView> labels = QStringView(host).split(u'.');
    // 253 characters is the longest host name DNS allows, and every label must pass as well.
    bool valid = !host.isEmpty() && host.size() <= 253;
    for (QStringView label : labels)
        valid = valid && isHostLabel(label);
    if (!valid) {
        *error = QStringLiteral("“%1” is not a site's name: give a host name such as bank.example.").arg(input.trimmed());
        return std::nullopt;
    }
    return host;
}

std::optional<QString> NeverKeepMatcher::wordValue(const QString &input, QString *error)
{
    // Whitespace is collapsed before the length check, so runs of spaces do not count toward the
    // limit.
    const QString word = input.simplified().toLower();
    if (word.isEmpty()) {
        *error = QStringLiteral("Type a word or phrase.");
        return std::nullopt;
    }
    if (word.size() > kMaxWordLength) {
        *error = QStringLiteral("A word rule is at most %1 characters long.").arg(kMaxWordLength);
        return std::nullopt;
    }
    for (QChar c : word) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            *error = QStringLiteral("A word rule cannot hold control characters.");
            return std::nullopt;
        }
    }
    return word;
}

std::optional<QString> NeverKeepMatcher::ruleValue(const QString &kind, const QString &input, QString *error)
{
    if (kind == QLatin1String(NeverKeepRules::kSite))
        return siteValue(input, error);
    if (kind == QLatin1String(NeverKeepRules::kWord))
        return wordValue(input, error);
    *error = QStringLiteral("A rule is a \"site\" or a \"word\".");
    return std::nullopt;
}
