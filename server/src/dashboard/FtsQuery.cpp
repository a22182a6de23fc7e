#include "dashboard/FtsQuery.h"

#include <QRegularExpression>
#include <QStringList>

namespace FtsQuery {
namespace {

// A prefix of one letter matches nearly everything and only costs time.
constexpr qsizetype kMinPrefixLength = 2;

struct Term
{
    QString text; // without quotes
    bool closed; // typed between two quotes: an exact phrase, no prefix
};

bool hasWord(const QString &text)
{
    for (const QChar c : text) {
        if (c.isLetterOrNumber())
            return true;
    }
    return false;
}

QList<Term> terms(const QString &userQuery)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QList<Term> result;
    const auto add = [&result](const QString &text, bool closed) {
        // Punctuation alone tokenises to nothing, and an empty phrase is a
        // syntax error in FTS5.
        if (result.size() < kMaxTerms && hasWord(text))
            result.append({text.simplified(), closed});
    };
    const QStringList pieces = userQuery.split(QLatin1Char('"'));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i % 2 == 1) {
            add(pieces[i], i + 1 < pieces.size());
            continue;
        }
        for (const QString &chunk : pieces[i].split(whitespace, Qt::SkipEmptyParts))
            add(chunk, false);
    }
    return result;
}

QStringList phrases(const QString &userQuery)
{
    const QList<Term> list = terms(userQuery);
    QStringList result;
    for (const Term &term : list)
        result.append(QLatin1Char('"') + term.text + QLatin1Char('"'));
    // The last word is completed while typing, unless a closing quote says
    // the phrase is complete.
    if (!list.isEmpty() && !list.last().closed
        && list.last().text.section(QLatin1Char(' '), -1).size() >= kMinPrefixLength)
        result.last().append(QLatin1Char('*'));
    return result;
}

} // namespace

QString build(const QString &userQuery)
{
    return phrases(userQuery).join(QLatin1Char(' '));
}

QString buildAny(const QString &userQuery)
{
    const QStringList list = phrases(userQuery);
    return list.size() < 2 ? QString() : list.join(QLatin1String(" OR "));
}

} // namespace FtsQuery
