#include "analysis/TopicExtractor.h"

#include "analysis/TextWords.h"
#include "analysis/WordCorpus.h"
#include "analysis/WordStem.h"

#include <QHash>
#include <algorithm>
#include <cmath>

namespace TopicExtractor {
namespace {

// Very long "words" are joined-up OCR output or hashes, not topics.
constexpr qsizetype kMaxWordLength = 30;

struct Group
{
    QHash<QString, int> forms; // each written form and how often it was seen
    int count = 0;
    qsizetype first = 0;
    double score = 0;
    QString shown;
};

// The words of a line the engine was sure of; a line made without words
// (typed text) counts as sure throughout.
QStringList confidentWords(const OcrLine &line)
{
    if (line.words.isEmpty())
        return line.confidence >= kMinWordConfidence ? TextWords::words(line.text) : QStringList();
    QStringList words;
    for (const OcrWord &word : line.words) {
        if (word.confidence >= kMinWordConfidence)
            words += TextWords::words(word.text);
    }
    return words;
}

bool isTopicWord(const QString &word)
{
    return TextWords::isInformative(word) && word.size() <= kMaxWordLength && !TextWords::isGeneric(word);
}

} // namespace

QStringList extract(const QVector<OcrLine> &lines, const WordCorpus *corpus, const QString &languages)
{
    WordStem stemmer(languages);
    QHash<QString, qsizetype> indexOf;
    QVector<Group> groups;
    for (const OcrLine &line : lines) {
        for (const QString &word : confidentWords(line)) {
            if (!isTopicWord(word))
                continue;
            const QString key = stemmer.stem(word);
            auto it = indexOf.constFind(key);
            if (it == indexOf.constEnd()) {
                it = indexOf.insert(key, groups.size());
                groups.append(Group{{}, 0, groups.size(), 0, {}});
            }
            Group &group = groups[*it];
            ++group.count;
            ++group.forms[word];
        }
    }
    if (groups.isEmpty())
        return {};

    for (Group &group : groups) {
        group.shown = group.forms.constBegin().key();
        for (auto it = group.forms.constBegin(); it != group.forms.constEnd(); ++it) {
            const int seen = group.forms.value(group.shown);
            if (it.value() > seen
                || (it.value() == seen
                    && (it.key().size() < group.shown.size()
                        || (it.key().size() == group.shown.size() && it.key() < group.shown))))
                group.shown = it.key();
        }
    }

    // Inverse document frequency over the owner's screenshots, smoothed so an
    // empty archive weighs every word alike and a word on every screen still
    // counts a little.
    const qint64 documents = corpus ? corpus->documentCount() : 0;
    QHash<QString, qint64> frequencies;
    if (corpus && documents > 0) {
        QStringList forms;
        for (const Group &group : std::as_const(groups))
            forms += group.forms.keys();
        frequencies = corpus->documentFrequencies(forms);
    }
    for (Group &group : groups) {
        qint64 frequency = 0;
        for (auto it = group.forms.constBegin(); it != group.forms.constEnd(); ++it)
            frequency = std::max(frequency, frequencies.value(it.key()));
        frequency = std::min(frequency, documents);
        const double rarity = std::log(double(documents + 1) / double(frequency + 1)) + 1.0;
        group.score = group.count * rarity;
    }

    std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.score > b.score; });
    QStringList topics;
    for (const Group &group : std::as_const(groups)) {
        if (topics.size() == kMaxTopics)
            break;
        topics.append(group.shown);
    }
    return topics;
}

} // namespace TopicExtractor
