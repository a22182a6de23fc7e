#include "storage/search/FtsQuery.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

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

// The last word is completed while typing, unless a closing quote says the
// phrase is complete.
bool endsInPrefix(const QList<Term> &list)
{
    return !list.isEmpty() && !list.last().closed
        && list.last().text.section(QLatin1Char(' '), -1).size() >= kMinPrefixLength;
}

QStringList phrases(const QString &userQuery)
{
    const QList<Term> list = terms(userQuery);
    QStringList result;
    for (const Term &term : list)
        result.append(QLatin1Char('"') + term.text + QLatin1Char('"'));
    if (endsInPrefix(list))
        result.last().append(QLatin1Char('*'));
    return result;
}

// "c++", "c#", "f#", "node.js", ".net", "asp.net": symbols that belong to a
// word. Trailing sentence punctuation ("end.") does not.
bool hasWordSymbol(const QString &chunk)
{
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        const QChar c = chunk.at(i);
        const bool afterLetter = i > 0 && chunk.at(i - 1).isLetterOrNumber();
        const bool beforeLetter = i + 1 < chunk.size() && chunk.at(i + 1).isLetterOrNumber();
        if ((c == QLatin1Char('+') || c == QLatin1Char('#')) && afterLetter)
            return true;
        if (c == QLatin1Char('.') && beforeLetter)
            return true;
    }
    return false;
}

QString asciiLower(const QString &text)
{
    QString lower = text;
    for (QChar &c : lower) {
        if (c.unicode() < 128)
            c = c.toLower();
    }
    return lower;
}

} // namespace

QStringList literals(const QString &userQuery)
{
    QStringList result;
    for (const Term &term : terms(userQuery)) {
        for (const QString &chunk : term.text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Brackets and quotes around a word are not part of it.
            QString word = chunk;
            while (!word.isEmpty() && QStringLiteral("([{'\"<,;:").contains(word.front()))
                word.remove(0, 1);
            while (!word.isEmpty() && QStringLiteral(")]}'\">,;:!?.").contains(word.back()))
                word.chop(1);
            if (hasWordSymbol(word) && hasWord(word))
                result.append(asciiLower(word));
        }
    }
    result.removeDuplicates();
    return result;
}

QStringList tokens(const QString &text)
{
    // Every candidate's every field passes through here on each search, so
    // plain ASCII, nearly all of it, is folded inline; the rest asks Unicode.
    // Letters and digits are kept (case folded, accents dropped); everything
    // else becomes a space to split at.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded(decomposed.size(), Qt::Uninitialized);
    QChar *out = folded.data();
    qsizetype length = 0;
    for (const QChar c : decomposed) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
                out[length++] = c;
            else if (u >= u'A' && u <= u'Z')
                out[length++] = QChar(char16_t(u + (u'a' - u'A')));
            else
                out[length++] = QChar(u' ');
            continue;
        }
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        out[length++] = c.isLetterOrNumber() ? c.toLower() : QChar(u' ');
    }
    folded.truncate(length);
    return folded.split(u' ', Qt::SkipEmptyParts);
}

QList<Word> words(const QString &userQuery)
{
    const QList<Term> list = terms(userQuery);
    QList<Word> result;
    for (qsizetype t = 0; t < list.size(); ++t) {
        const QStringList split = tokens(list[t].text);
        for (qsizetype i = 0; i < split.size(); ++i) {
            const bool last = t + 1 == list.size() && i + 1 == split.size();
            const bool prefix = last && !list[t].closed && split[i].size() >= kMinPrefixLength;
            const auto same
                = std::find_if(result.begin(), result.end(), [&](const Word &w) { return w.text == split[i]; });
            if (same == result.end())
                result.append({split[i], prefix});
            else
                same->prefix = same->prefix || prefix;
        }
    }
    return result;
}

QList<Phrase> phraseWords(const QString &userQuery)
{
    const QList<Term> list = terms(userQuery);
    QList<Phrase> result;
    for (const Term &term : list)
        result.append({tokens(term.text), false});
    if (endsInPrefix(list))
        result.last().prefix = true;
    return result;
}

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
