#include "analysis/SummaryExtractor.h"

#include "analysis/TextWords.h"

#include <QSet>
#include <algorithm>

namespace SummaryExtractor {
namespace {

// Below this the line is more likely OCR noise (icons, textures) than text.
constexpr float kMinConfidence = 45.0f;

QString clean(const QString &text)
{
    return text.simplified();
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

// Long lines of real words win over menu items and buttons (one or two words)
// and over lines that are mostly symbols or digits.
double score(const OcrLine &line)
{
    if (line.confidence < kMinConfidence)
        return 0;
    const QString text = clean(line.text);
    const double ratio = letterRatio(text);
    if (ratio < 0.5)
        return 0;
    const QStringList words = TextWords::words(text);
    QSet<QString> informative;
    for (const QString &word : words) {
        if (TextWords::isInformative(word))
            informative.insert(word);
    }
    if (informative.size() < 2 && words.size() < 3)
        return 0;
    return informative.size() * ratio * (line.confidence / 100.0);
}

QString truncateAtWord(const QString &text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    const QChar ellipsis(0x2026);
    qsizetype cut = text.lastIndexOf(QLatin1Char(' '), maxLength - 1);
    if (cut <= maxLength / 2)
        cut = maxLength - 1;
    return text.left(cut).trimmed() + ellipsis;
}

} // namespace

QString extract(const QVector<OcrLine> &lines)
{
    struct Candidate
    {
        qsizetype index;
        double score;
        QString text;
    };
    QVector<Candidate> candidates;
    QSet<QString> seen;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString text = clean(lines[i].text);
        const double s = score(lines[i]);
        // Repeated lines (a title shown twice, list bullets) add nothing.
        if (s <= 0 || seen.contains(text.toLower()))
            continue;
        seen.insert(text.toLower());
        candidates.append({i, s, text});
    }
    if (candidates.isEmpty())
        return {};

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });

    // The best line always goes in (shortened if it alone is too long); the
    // others only while the whole still fits.
    QVector<Candidate> chosen;
    int length = 0;
    for (const Candidate &candidate : candidates) {
        if (chosen.isEmpty()) {
            Candidate first = candidate;
            first.text = truncateAtWord(first.text, kMaxLength);
            length = int(first.text.size());
            chosen.append(first);
            continue;
        }
        const int added = int(candidate.text.size()) + 3;
        if (length + added > kMaxLength)
            continue;
        length += added;
        chosen.append(candidate);
    }
    std::sort(chosen.begin(), chosen.end(), [](const Candidate &a, const Candidate &b) { return a.index < b.index; });

    // Neighbouring lines read on; a gap between them is marked so the extract
    // does not pretend to be one sentence.
    QString summary = chosen.first().text;
    for (qsizetype i = 1; i < chosen.size(); ++i) {
        const bool adjacent = chosen[i].index == chosen[i - 1].index + 1;
        summary += adjacent ? QStringLiteral(" ") : QStringLiteral(" \u2026 ");
        summary += chosen[i].text;
    }
    return summary;
}

} // namespace SummaryExtractor
