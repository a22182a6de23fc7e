#pragma once

#include <QString>
#include <QStringList>

// Keywords of a screenshot's text: its most frequent informative words.
namespace TopicExtractor {

inline constexpr int kMaxTopics = 8;

// Lower-cased, most frequent first; ties keep the order of first appearance.
QStringList extract(const QString &text);

} // namespace TopicExtractor
