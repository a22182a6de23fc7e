#include "analysis/SummaryExtractor.h"

#include "analysis/TextWords.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace SummaryExtractor {
namespace {

// Joined-up OCR output and hashes, not words.
constexpr qsizetype kMaxTokenLength = 40;
// A line that says more than a word or two.
constexpr int kMinBodyWords = 3;
// Room worth filling with part of a line rather than leaving empty.
constexpr qsizetype kMinFilledRoom = 40;
// Lines of prose needed before their left edge says where the content is.
constexpr size_t kMinContentLines = 3;
// Letter heights this close (a share of the larger) are one size of text.
constexpr double kSameSize = 0.12;

const QChar kEllipsis(0x2026);

struct Token
{
    QString text;
    float confidence;
};

QVector<Token> tokensOf(const OcrLine &line)
{
    QVector<Token> tokens;
    if (!line.words.isEmpty()) {
        for (const OcrWord &word : line.words)
            tokens.append({word.text.trimmed(), word.confidence});
        return tokens;
    }
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    for (const QString &text : line.text.split(whitespace, Qt::SkipEmptyParts))
        tokens.append({text, line.confidence});
    return tokens;
}

// Separators a title or a menu path puts between words.
bool isSeparator(const QString &token)
{
    static const QSet<QString> separators = {
        QStringLiteral("-"),      QStringLiteral("\u2013"), QStringLiteral("\u2014"), QStringLiteral("|"),
        QStringLiteral("\u00b7"), QStringLiteral("/"),      QStringLiteral("&"),      QStringLiteral(":"),
        QStringLiteral("\u203a"), QStringLiteral(">"),      QStringLiteral("\u2022"),
    };
    return separators.contains(token);
}

bool isGood(const Token &token)
{
    return token.confidence >= kMinWordConfidence && isCleanToken(token.text);
}

double letterRatio(const QString &text)
{
    int letters = 0, visible = 0;
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        ++visible;
        letters += c.isLetter() ? 1 : 0;
    }
    return visible == 0 ? 0.0 : double(letters) / visible;
}

QSet<QString> informativeWords(const QString &text)
{
    QSet<QString> informative;
    for (const QString &word : TextWords::words(text)) {
        if (TextWords::isInformative(word))
            informative.insert(word);
    }
    return informative;
}

// Long lines of real words win over menu items and buttons (one or two words)
// and over lines that are mostly symbols or digits.
double bodyScore(const QString &text, float confidence)
{
    const double ratio = letterRatio(text);
    if (ratio < 0.5)
        return 0;
    const qsizetype words = TextWords::words(text).size();
    const qsizetype informative = informativeWords(text).size();
    if (informative < 2 || words < kMinBodyWords)
        return 0;
    return double(informative) * ratio * (confidence / 100.0);
}

struct Candidate
{
    qsizetype index;
    QString text;
    double height;
    double score;
    QRect box;
};

// Where the body text starts: the median left edge of the lines that read
// as prose. Text wholly left of it is a sidebar or a menu, whatever its size
// (a site's name in its navigation is often the largest text on screen).
std::optional<int> contentLeft(const QVector<Candidate> &candidates)
{
    std::vector<int> lefts;
    for (const Candidate &c : candidates) {
        if (c.score > 0 && !c.box.isEmpty())
            lefts.push_back(c.box.left());
    }
    if (lefts.size() < kMinContentLines)
        return std::nullopt;
    std::nth_element(lefts.begin(), lefts.begin() + qsizetype(lefts.size() / 2), lefts.end());
    return lefts[lefts.size() / 2];
}

// The screen's heading: the largest line in the content area, clearly taller
// than its body text, with a real word; the upper one of two about as large.
// A lone word must stand out more (it is more often a button or a label),
// and a line shown several times at one size (a label on every button) is
// not a heading.
std::optional<qsizetype> headingOf(const QVector<Candidate> &candidates, const QSet<QString> &repeated)
{
    std::vector<double> bodyHeights;
    for (const Candidate &c : candidates) {
        if (c.score > 0)
            bodyHeights.push_back(c.height);
    }
    if (bodyHeights.empty())
        return std::nullopt;
    std::nth_element(bodyHeights.begin(), bodyHeights.begin() + qsizetype(bodyHeights.size() / 2), bodyHeights.end());
    const double body = bodyHeights[bodyHeights.size() / 2];
    const std::optional<int> content = contentLeft(candidates);
    std::optional<qsizetype> best;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const Candidate &c = candidates[i];
        const qsizetype words = TextWords::words(c.text).size();
        const double needed = body * (words == 1 ? kLoneWordHeadingRatio : kHeadingRatio);
        if (c.height < needed || words == 0 || informativeWords(c.text).isEmpty() || letterRatio(c.text) < 0.6
            || c.text.size() > kMaxLength / 2 || repeated.contains(c.text.toLower()))
            continue;
        if (content && !c.box.isEmpty() && c.box.right() < *content)
            continue;
        if (!best) {
            best = i;
            continue;
        }
        const Candidate &b = candidates[*best];
        const bool aboutAsLarge = std::abs(c.height - b.height) <= kSameSize * std::max(c.height, b.height);
        if (aboutAsLarge ? c.box.top() < b.box.top() : c.height > b.height)
            best = i;
    }
    return best;
}

QString cutAtWord(const QString &text)
{
    if (text.size() <= kMaxLength)
        return text;
    // Room for the ellipsis; the cut falls between words, never inside one.
    qsizetype cut = text.lastIndexOf(QLatin1Char(' '), kMaxLength - 1);
    if (cut <= 0)
        return {};
    QString kept = text.left(cut).trimmed();
    static const QRegularExpression dangling(QStringLiteral("(\\s+(\u2026|[-\u2013\u2014|:/&\u00b7]))+$"));
    kept.remove(dangling);
    while (!kept.isEmpty() && QStringView(u",;:").contains(kept.back()))
        kept.chop(1);
    return kept + kEllipsis;
}

} // namespace

bool isCleanToken(const QString &token)
{
    static const QRegularExpression clean(QStringLiteral(
        // optional opening punctuation
        R"(^[(\["'\x{201c}\x{2018}]?)"
        "(?:"
        // a word, possibly with inner apostrophes or hyphens ("don't", "real-time", "libsecret-1")
        R"(\p{L}+(?:['\x{2019}-][\p{L}\d]+)*)"
        // a number, version, time or share ("3", "1.29", "12:45", "40%")
        R"(|[+-]?\d+(?:[.,:/]\d+)*%?)"
        // a code identifier, possibly qualified or called ("secret_service_unlock()", "std::vector", "a.b")
        R"(|[A-Za-z_][A-Za-z0-9_]*(?:(?:\.|::|->)[A-Za-z_][A-Za-z0-9_]*)*(?:\(\))?)"
        // a file or web path ("/usr/share/doc", "example.org/docs")
        R"(|/?[A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.~-]+)+/?)"
        // a web address ("https://example.org/a?b=c")
        R"(|https?://[A-Za-z0-9.-]+(?::\d+)?(?:/[A-Za-z0-9_.~%/?=&+#-]*)?)"
        ")"
        // optional closing punctuation
        R"([)\]"'\x{201d}\x{2019}]?[.,;:!?]?[)\]"'\x{201d}\x{2019}]?$)"));
    if (token.isEmpty() || token.size() > kMaxTokenLength || !clean.match(token).hasMatch())
        return false;
    // A lone letter is a stray glyph (a bullet, an icon's edge) unless it is
    // one of the words that are one letter long.
    int letters = 0;
    QChar letter;
    for (const QChar c : token) {
        if (c.isLetterOrNumber() || c == QLatin1Char('_')) {
            ++letters;
            letter = c;
        }
    }
    return letters > 1 || (letters == 1 && (letter.isDigit() || QStringView(u"aAI").contains(letter)));
}

QString cleanLine(const OcrLine &line)
{
    if (line.confidence < kMinLineConfidence)
        return {};
    QVector<Token> tokens = tokensOf(line);
    // An icon before a menu entry or after a link reads as a glyph or two.
    const auto strayGlyph = [](const Token &t) { return !isGood(t) && t.text.size() <= 2; };
    if (!tokens.isEmpty() && strayGlyph(tokens.first()))
        tokens.removeFirst();
    if (!tokens.isEmpty() && strayGlyph(tokens.last()))
        tokens.removeLast();
    QStringList kept;
    for (const Token &token : std::as_const(tokens)) {
        // Anchor marks after headings ("Usage #") are not text.
        if (token.text == QLatin1String("#"))
            continue;
        if (!isGood(token) && !isSeparator(token.text))
            return {};
        kept.append(token.text);
    }
    return kept.join(QLatin1Char(' '));
}

namespace {

struct Lines
{
    QVector<Candidate> candidates;
    QSet<QString> repeated;
};

Lines candidatesOf(const QVector<OcrLine> &lines)
{
    QVector<Candidate> candidates;
    QHash<QString, qsizetype> seen;
    QSet<QString> repeated;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString text = cleanLine(lines[i]);
        if (text.isEmpty())
            continue;
        const double height = lines[i].letterHeight > 0 ? lines[i].letterHeight : lines[i].box.height();
        const QString key = text.toLower();
        // Repeated lines (list bullets, a label on every button) add
        // nothing. A page's heading shown again small (its entry in the
        // navigation) is still its heading: the larger one is kept.
        if (const auto it = seen.constFind(key); it != seen.constEnd()) {
            Candidate &first = candidates[*it];
            if (std::abs(first.height - height) <= kSameSize * std::max(first.height, height))
                repeated.insert(key);
            else if (height > first.height)
                first = {i, text, height, bodyScore(text, lines[i].confidence), lines[i].box};
            continue;
        }
        seen.insert(key, candidates.size());
        candidates.append({i, text, height, bodyScore(text, lines[i].confidence), lines[i].box});
    }
    return {candidates, repeated};
}

} // namespace

QString heading(const QVector<OcrLine> &lines)
{
    const Lines found = candidatesOf(lines);
    const auto index = headingOf(found.candidates, found.repeated);
    return index ? found.candidates[*index].text : QString();
}

QString extract(const QVector<OcrLine> &lines)
{
    const Lines found = candidatesOf(lines);
    const QVector<Candidate> &candidates = found.candidates;
    const auto heading = headingOf(candidates, found.repeated);

    QVector<Candidate> body;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (candidates[i].score > 0 && (!heading || i != *heading))
            body.append(candidates[i]);
    }
    std::stable_sort(body.begin(), body.end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });

    // The heading, then the best lines while they fit whole; when a good
    // part of the room is left, the next best line fills it and is cut.
    const QString start = heading ? candidates[*heading].text : QString();
    qsizetype length = start.size();
    QVector<Candidate> chosen;
    for (const Candidate &candidate : std::as_const(body)) {
        const qsizetype added = candidate.text.size() + (length > 0 ? 3 : 0);
        if (length + added > kMaxLength && kMaxLength - length < kMinFilledRoom)
            continue;
        chosen.append(candidate);
        length += added;
        if (length > kMaxLength)
            break;
    }
    std::sort(chosen.begin(), chosen.end(), [](const Candidate &a, const Candidate &b) { return a.index < b.index; });

    // Neighbouring lines read on; a gap between them is marked so the extract
    // does not pretend to be one sentence.
    QString summary = start;
    qsizetype previous = heading ? candidates[*heading].index : -2;
    for (const Candidate &candidate : std::as_const(chosen)) {
        if (!summary.isEmpty())
            summary += candidate.index == previous + 1 ? QStringLiteral(" ") : QStringLiteral(" \u2026 ");
        summary += candidate.text;
        previous = candidate.index;
    }
    return cutAtWord(summary);
}

} // namespace SummaryExtractor
