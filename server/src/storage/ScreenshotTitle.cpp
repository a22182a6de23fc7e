#include "storage/ScreenshotTitle.h"

#include <QStringList>

#include <algorithm>

namespace ScreenshotTitle {
namespace {

int wordCount(const QString &line)
{
    int words = 0;
    bool inWord = false;
    for (const QChar c : line) {
        const bool letter = c.isLetterOrNumber();
        if (letter && !inWord)
            ++words;
        inWord = letter;
    }
    return words;
}

bool hasWord(QStringView token)
{
    return std::any_of(token.begin(), token.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// An opening mark that the rest of the text closes is the title's own
// ("“Quoted” words", "(draft) plan"); a lone one is an icon read as a glyph.
bool unclosedOpening(const QString &text, qsizetype at)
{
    static const QString opening = QStringLiteral("([{\u201c\u2018");
    static const QString closing = QStringLiteral(")]}\u201d\u2019");
    const qsizetype kind = opening.indexOf(text.at(at));
    return kind >= 0 && text.indexOf(closing.at(kind), at + 1) < 0;
}

// Icons and bullets read as symbols ("¢", "©", "»") or as a lone bracket at
// the start of a line, and symbol-only tokens at either end, are not the
// title's; "C++" and "(draft)" keep theirs.
QString trimStray(const QString &text)
{
    QStringList tokens = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    while (!tokens.isEmpty() && !hasWord(tokens.first()))
        tokens.removeFirst();
    while (!tokens.isEmpty() && !hasWord(tokens.last()))
        tokens.removeLast();
    if (tokens.isEmpty())
        return {};
    QString &first = tokens.first();
    qsizetype start = 0;
    while (start < first.size() && !first.at(start).isLetterOrNumber()
           && (first.at(start).category() == QChar::Symbol_Currency || first.at(start).category() == QChar::Symbol_Other
               || unclosedOpening(tokens.join(u' '), start)))
        ++start;
    first = first.mid(start);
    return tokens.join(QLatin1Char(' '));
}

QString shorten(const QString &text)
{
    const QString flat = trimStray(text);
    if (flat.size() <= kMaxLength)
        return flat;
    const qsizetype cut = flat.lastIndexOf(QLatin1Char(' '), kMaxLength - 1);
    return (cut > kMaxLength / 2 ? flat.left(cut) : flat.left(kMaxLength - 1)) + QChar(0x2026);
}

} // namespace

QString choose(const QString &heading, const QString &ocrText)
{
    if (wordCount(heading) > 0)
        return shorten(heading);
    QString firstWithWord;
    for (const QString &line : ocrText.split(QLatin1Char('\n'))) {
        const int words = wordCount(line);
        if (words >= 2)
            return shorten(line);
        if (words == 1 && firstWithWord.isEmpty())
            firstWithWord = line;
    }
    return shorten(firstWithWord);
}

} // namespace ScreenshotTitle
