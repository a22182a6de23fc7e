/*
 * Builds a highlighted excerpt: splits text into runs of word characters, marks each run matching
 * a query word exactly, as a form or by prefix, finds the window of maxWords runs with the most
 * marks, and copies that stretch of the stored text with each mark wrapped in ArchiveSearch's
 * markers.
 */
#include "storage/search/SnippetMarker.h"

#include "storage/search/ArchiveSearch.h"

namespace SnippetMarker {
namespace {

// A run of word characters, [start, end) in text, and whether it matches a query word.
struct Span
{
    qsizetype start;
    qsizetype end;
    bool matched;
};

bool partOfWord(QChar c)
{
    // Non-spacing marks stay in the word, so a combining accent does not split it.
    return c.isLetterOrNumber() || c.category() == QChar::Mark_NonSpacing;
}

bool matches(const QString &run, const QList<FtsQuery::Word> &words)
{
    // The run's tokens joined with nothing between, so it matches only as a whole; a run that
    // yields no tokens never matches.
    const QString folded = FtsQuery::tokens(run).join(QString());
    if (folded.isEmpty())
        return false;
    for (const FtsQuery::Word &word : words) {
        if (folded == word.text || word.forms.contains(folded) || (word.prefix && folded.startsWith(word.text)))
            return true;
    }
    return false;
}

} // namespace

QString snippet(const QString &text, const QList<FtsQuery::Word> &words, int maxWords)
{
    QList<Span> spans;
    for (qsizetype i = 0; i < text.size();) {
        if (!partOfWord(text.at(i))) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && partOfWord(text.at(end)))
            ++end;
        spans.append({i, end, matches(text.mid(i, end - i), words)});
        i = end;
    }
    // The window of maxWords words with the most matches, the earliest of equals.
    const qsizetype window = qMin<qsizetype>(maxWords, spans.size());
    qsizetype best = -1;
    qsizetype bestCount = 0;
    qsizetype count = 0;
    for (qsizetype i = 0; i < spans.size(); ++i) {
        count += spans[i].matched ? 1 : 0;
        if (i >= window)
            count -= spans[i - window].matched ? 1 : 0;
        // Strictly greater keeps the earliest of equal windows, and a text without matches leaves
        // best at -1. Example: maxWords 3 over F,T,F,T,T picks runs 1 to 3; runs 2 to 4 also hold
        // two and lose.
        if (i + 1 >= window && count > bestCount) {
            bestCount = count;
            best = i + 1 - window;
        }
    }
    if (best < 0)
        return {};
    const qsizetype last = best + window - 1;
    // The whole text when it fits, else from the first word of the window to
    // the last.
    const qsizetype from = best == 0 ? 0 : spans[best].start;
    const qsizetype to = last == spans.size() - 1 ? text.size() : spans[last].end;
    QString out = best == 0 ? QString() : QStringLiteral("…");
    qsizetype at = from;
    for (qsizetype i = best; i <= last; ++i) {
        if (!spans[i].matched)
            continue;
        out += text.mid(at, spans[i].start - at);
        out += QChar(ArchiveSearch::kMatchStart);
        out += text.mid(spans[i].start, spans[i].end - spans[i].start);
        out += QChar(ArchiveSearch::kMatchEnd);
        at = spans[i].end;
    }
    out += text.mid(at, to - at);
    if (to < text.size())
        out += QStringLiteral("…");
    return out;
}

} // namespace SnippetMarker
