#pragma once

#include "storage/Records.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// Whether a memory falls under an account's never-keep rules, and the one
// form a rule's value is kept in. A site covers its host and every
// subdomain ("bank.example" covers "www.bank.example", never
// "notbank.example"); a word is found anywhere in a visit's title or
// address, or in a screenshot's read text, title, summary or addresses,
// case ignored.
class NeverKeepMatcher
{
public:
    explicit NeverKeepMatcher(const QList<NeverKeepRule> &rules);

    bool isEmpty() const { return m_sites.isEmpty() && m_words.isEmpty(); }

    bool refusesVisit(const QString &url, const QString &title) const;
    bool refusesScreenshot(const QString &title, const QString &summary, const QString &text,
                           const QStringList &urls) const;

    // A host name typed or pasted ("Bank.Example", "https://bank.example/x",
    // "*.bank.example") as it is stored and compared; none with *error for
    // anything that names no host.
    static std::optional<QString> siteValue(const QString &input, QString *error);
    // A word or phrase as it is stored: spaces collapsed, lower case.
    static std::optional<QString> wordValue(const QString &input, QString *error);
    // The value of a rule of either kind; *error also for an unknown kind.
    static std::optional<QString> ruleValue(const QString &kind, const QString &input, QString *error);

    // Whether the address (with or without its scheme, as addresses are
    // read off a screen) is on the site or a subdomain of it.
    static bool isOnSite(const QString &url, const QString &site);

private:
    bool onAnySite(const QString &url) const;
    bool containsAnyWord(const QString &text) const;

    QStringList m_sites;
    QStringList m_words;
};
