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

// The other forms of a term that is one word, none for a phrase.
QStringList alternativesOf(const Term &term, const Expansion &expansion)
{
    if (expansion.isEmpty())
        return {};
    const QStringList split = tokens(term.text);
    if (split.size() != 1)
        return {};
    QStringList others = expansion.value(split.first());
    others.removeAll(split.first());
    return others;
}

QStringList phrases(const QString &userQuery, const Expansion &expansion)
{
    const QList<Term> list = terms(userQuery);
    QStringList result;
    for (const Term &term : list)
        result.append(QLatin1Char('"') + term.text + QLatin1Char('"'));
    if (endsInPrefix(list))
        result.last().append(QLatin1Char('*'));
    // Forms are words from the archive's own index: letters and digits only,
    // nothing FTS5 could read as syntax.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QStringList others = alternativesOf(list[i], expansion);
        if (others.isEmpty())
            continue;
        QString group = QLatin1Char('(') + result[i];
        for (const QString &other : others)
            group += QLatin1String(" OR \"") + other + QLatin1Char('"');
        result[i] = group + QLatin1Char(')');
    }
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

QList<Word> words(const QString &userQuery, const Expansion &expansion)
{
    const QList<Term> list = terms(userQuery);
    QList<Word> result;
    for (qsizetype t = 0; t < list.size(); ++t) {
        const QStringList others = alternativesOf(list[t], expansion);
        const QStringList pieces = list[t].text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype p = 0; p < pieces.size(); ++p) {
            const QStringList literal = literals(pieces[p]);
            const QStringList split = tokens(pieces[p]);
            for (qsizetype i = 0; i < split.size(); ++i) {
                const bool last = t + 1 == list.size() && p + 1 == pieces.size() && i + 1 == split.size();
                const bool prefix = last && !list[t].closed && split[i].size() >= kMinPrefixLength;
                const auto same
                    = std::find_if(result.begin(), result.end(), [&](const Word &w) { return w.text == split[i]; });
                if (same == result.end()) {
                    result.append({split[i], prefix, others, literal.isEmpty() ? QString() : literal.first()});
                } else {
                    same->prefix = same->prefix || prefix;
                    // Typed once plainly, the word counts wherever it stands.
                    if (literal.isEmpty())
                        same->literal.clear();
                }
            }
        }
    }
    return result;
}

QList<Chunk> chunks(const QString &userQuery)
{
    QList<Chunk> result;
    for (const Term &term : terms(userQuery))
        result.append({term.text, term.closed});
    return result;
}

QString join(const QList<Chunk> &list)
{
    QStringList parts;
    for (const Chunk &chunk : list)
        parts.append(chunk.quoted ? QLatin1Char('"') + chunk.text + QLatin1Char('"') : chunk.text);
    return parts.join(QLatin1Char(' '));
}

QList<Phrase> phraseWords(const QString &userQuery, const Expansion &expansion)
{
    const QList<Term> list = terms(userQuery);
    QList<Phrase> result;
    for (const Term &term : list)
        result.append({tokens(term.text), false, alternativesOf(term, expansion)});
    if (endsInPrefix(list))
        result.last().prefix = true;
    return result;
}

QString build(const QString &userQuery, const Expansion &expansion)
{
    return phrases(userQuery, expansion).join(QLatin1String(" AND "));
}

QString buildAny(const QString &userQuery, const Expansion &expansion)
{
    const QStringList list = phrases(userQuery, expansion);
    return list.size() < 2 ? QString() : list.join(QLatin1String(" OR "));
}

} // namespace FtsQuery
