#pragma once

#include <QJsonArray>
#include <QSet>
#include <QString>

class Database;

// Memories about the same subject as one screenshot: screenshots and visits
// placed by the same kind of text (title, the address's host and path,
// telling words), so a page's screenshot finds the visits to pages like it.
namespace RelatedMemories {

// The newest of each kind that are compared.
inline constexpr int kMaxCandidates = 3000;
inline constexpr int kLabelLength = 90;
// Below this, two memories share a common word or two rather than a subject.
inline constexpr float kMinSimilarity = 0.2f;

// The memories most like screenshot id, most similar first, at most count,
// leaving out those in skip ("screenshot:12", "visit:7"):
// [{kind, id, label, url, date, similarity}]. Empty when the screenshot has
// no words to compare.
QJsonArray of(Database &db, qint64 account, qint64 id, int count, const QSet<QString> &skip);

} // namespace RelatedMemories
