#include "analysis/WordStem.h"

#include <utility>

namespace WordStem {
namespace {

// Shorter stems would merge unrelated words ("us" from "used" and "uses").
constexpr qsizetype kMinStem = 3;

bool isVowel(QChar c)
{
    return QStringView(u"aeiouy").contains(c);
}

bool hasVowel(QStringView text)
{
    for (const QChar c : text) {
        if (isVowel(c))
            return true;
    }
    return false;
}

bool endsWith(const QString &word, const char *suffix)
{
    return word.endsWith(QLatin1String(suffix));
}

// "running" → "runn" → "run"; but "fall", "miss" and "buzz" keep their pair.
QString undouble(QString word)
{
    const qsizetype n = word.size();
    if (n >= 2 && word[n - 1] == word[n - 2] && !isVowel(word[n - 1]) && !QStringView(u"lsz").contains(word[n - 1]))
        word.chop(1);
    return word;
}

} // namespace

QString stem(const QString &lowerWord)
{
    QString word = lowerWord;
    for (const QChar c : word) {
        if (!c.isLetter())
            return word; // identifiers and numbers are kept as they are
    }
    if (word.size() <= kMinStem)
        return word;

    // Plurals and third person.
    if (endsWith(word, "sses")) {
        word.chop(2);
    } else if (endsWith(word, "ies") && word.size() > 4) {
        word.chop(3);
        word.append(QLatin1Char('y'));
    } else if ((endsWith(word, "ches") || endsWith(word, "shes") || endsWith(word, "xes") || endsWith(word, "zes"))
               && word.size() - 2 >= kMinStem) {
        word.chop(2);
    } else if (word.endsWith(QLatin1Char('s')) && !endsWith(word, "ss") && !endsWith(word, "us")
               && !endsWith(word, "is") && word.size() - 1 >= kMinStem) {
        word.chop(1);
    }

    // Past and progressive forms, when what is left still has a vowel. A
    // short word ending in "ed" is more often a word of its own ("embed").
    for (const auto &[suffix, minStem] : {std::pair{"ing", kMinStem}, std::pair{"ed", kMinStem + 1}}) {
        const qsizetype length = qsizetype(qstrlen(suffix));
        if (endsWith(word, suffix) && word.size() - length >= minStem
            && hasVowel(QStringView(word).left(word.size() - length))) {
            word.chop(length);
            word = undouble(word);
            break;
        }
    }
    // "libraries" and "library" already meet at "library"; a final "e" is
    // dropped so "store" meets "stored" and "storing".
    if (word.endsWith(QLatin1Char('e')) && word.size() - 1 >= kMinStem)
        word.chop(1);
    return word;
}

} // namespace WordStem
