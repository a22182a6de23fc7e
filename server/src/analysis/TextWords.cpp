/*
 * Splits text into lower-cased words and judges which of them carry meaning. words scans one
 * character at a time, building runs of letters and digits and keeping an apostrophe or hyphen
 * only between a run and a following letter or digit. isInformative rejects words under three
 * characters, any word in the fixed list held by isStopWord, and words with fewer letters than
 * other characters. The list is matched exactly, so it relies on the lower case that words
 * produces.
 */
#include "analysis/TextWords.h"

#include <QSet>

namespace TextWords {

// Example: "Don't re-run it -- now!" gives "don't", "re-run", "it" and "now". Only the ASCII
// apostrophe joins, so a typographic one (U+2019) splits "don’t" into "don" and "t".
QStringList words(const QString &text)
{
    QStringList result;
    QString current;
    const QString lower = text.toLower();
    for (qsizetype i = 0; i < lower.size(); ++i) {
        const QChar c = lower.at(i);
        // A mark counts only with a run already open and a letter or digit next, so a leading,
        // trailing or doubled mark is dropped. "a--b" gives "a" and "b": the first hyphen is
        // followed by another hyphen, and the second has no open run.
        const bool inner = (c == QLatin1Char('\'') || c == QLatin1Char('-')) && !current.isEmpty()
            && i + 1 < lower.size() && lower.at(i + 1).isLetterOrNumber();
        if (c.isLetterOrNumber() || inner) {
            current.append(c);
        } else if (!current.isEmpty()) {
            result.append(current);
            current.clear();
        }
    }
    // The last run has no separator after it, so it is flushed here.
    if (!current.isEmpty())
        result.append(current);
    return result;
}

bool isStopWord(const QString &lowerWord)
{
    // Built once, on the first call, by the lambda. C++ initialises a function-local static only
    // once, even when the first calls come from several threads.
    static const QSet<QString> stopWords = [] {
        const char *const list[] = {
            "a",
            "about",
            "above",
            "after",
            "again",
            "against",
            "all",
            "also",
            "am",
            "an",
            "and",
            "any",
            "are",
            "as",
            "at",
            "be",
            "because",
            "been",
            "before",
            "being",
            "below",
            "between",
            "both",
            "but",
            "by",
            "can",
            "could",
            "did",
            "do",
            "does",
            "doing",
            "don't",
            "down",
            "during",
            "each",
            "even",
            "few",
            "for",
            "from",
            "further",
            "get",
            "got",
            "had",
            "has",
            "have",
            "having",
            "he",
            "her",
            "here",
            "hers",
            "him",
            "his",
            "how",
            "i",
            "if",
            "in",
            "into",
            "is",
            "isn't",
            "it",
            "it's",
            "its",
            "just",
            "let",
            "like",
            "made",
            "make",
            "many",
            "may",
            "me",
            "might",
            "more",
            "most",
            "much",
            "must",
            "my",
            "new",
            "no",
            "nor",
            "not",
            "now",
            "of",
            "off",
            "on",
            "once",
            "one",
            "only",
            "or",
            "other",
            "our",
            "ours",
            "out",
            "over",
            "own",
            "per",
            "same",
            "see",
            "she",
            "should",
            "so",
            "some",
            "such",
            "than",
            "that",
            "that's",
            "the",
            "their",
            "theirs",
            "them",
            "then",
            "there",
            "these",
            "they",
            "this",
            "those",
            "through",
            "to",
            "too",
            "two",
            "under",
            "until",
            "up",
            "upon",
            "us",
            "use",
            "used",
            "using",
            "very",
            "via",
            "was",
            "we",
            "were",
            "what",
            "when",
            "where",
            "which",
            "while",
            "who",
            "whom",
            "why",
            "will",
            "with",
            "within",
            "without",
            "would",
            "yes",
            "yet",
            "you",
            "your",
            "yours",
            "you're",
            "we're",
            "they're",
            "i'm",
            "can't",
            "won't",
            "didn't",
            "doesn't",
            // Menus, toolbars and browser chrome appear on nearly every screen.
            "file",
            "edit",
            "view",
            "window",
            "help",
            "tools",
            "history",
            "bookmarks",
            "settings",
            "preferences",
            "search",
            "home",
            "back",
            "forward",
            "reload",
            "menu",
            "close",
            "open",
            "save",
            "cancel",
            "ok",
            "new",
            "tab",
            "tabs",
            "page",
            "http",
            "https",
            "www",
            "com",
            "org",
            "net",
            "html",
            "htm",
        };
        QSet<QString> set;
        for (const char *word : list)
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    // An exact, case-sensitive lookup. "File" is not found, while "file" is.
    return stopWords.contains(lowerWord);
}

bool isInformative(const QString &lowerWord)
{
    // The length test runs first, so two-letter words are rejected without a set lookup.
    if (lowerWord.size() < 3 || isStopWord(lowerWord))
        return false;
    // Digits, apostrophes and hyphens count toward the size but not as letters. "mp3" has 2
    // letters of 3 and passes, since 4 >= 3. "1080p" has 1 of 5 and fails, since 2 < 5.
    int letters = 0;
    for (const QChar c : lowerWord)
        letters += c.isLetter() ? 1 : 0;
    // Version numbers, times and counters are mostly digits.
    return letters * 2 >= lowerWord.size();
}

} // namespace TextWords
