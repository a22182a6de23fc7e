#include "analysis/TopicExtractor.h"

#include "analysis/TextWords.h"

#include <QHash>
#include <algorithm>

namespace TopicExtractor {

QStringList extract(const QString &text)
{
    struct Count
    {
        QString word;
        int count = 0;
        qsizetype first = 0;
    };
    QHash<QString, qsizetype> indexOf;
    QVector<Count> counts;
    const QStringList words = TextWords::words(text);
    for (const QString &word : words) {
        // Very long "words" are joined-up OCR output or hashes, not topics.
        if (!TextWords::isInformative(word) || word.size() > 30)
            continue;
        const auto it = indexOf.constFind(word);
        if (it == indexOf.constEnd()) {
            indexOf.insert(word, counts.size());
            counts.append({word, 1, counts.size()});
        } else {
            ++counts[*it].count;
        }
    }
    std::stable_sort(counts.begin(), counts.end(), [](const Count &a, const Count &b) { return a.count > b.count; });
    QStringList topics;
    for (const Count &c : counts) {
        if (topics.size() == kMaxTopics)
            break;
        topics.append(c.word);
    }
    return topics;
}

} // namespace TopicExtractor
