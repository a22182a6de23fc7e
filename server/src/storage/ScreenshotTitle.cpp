#include "storage/ScreenshotTitle.h"

#include <QStringList>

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

QString shorten(const QString &text)
{
    const QString flat = text.simplified();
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
