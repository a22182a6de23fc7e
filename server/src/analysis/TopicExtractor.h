#pragma once

#include "analysis/OcrLanguages.h"
#include "analysis/OcrLine.h"

#include <QString>
#include <QStringList>
#include <QVector>

class WordCorpus;

// Keywords of a screenshot: its informative words, forms of one word counted
// together, weighted by how rare each is across the owner's archive.
namespace TopicExtractor {

inline constexpr int kMaxTopics = 8;
// Words read with less confidence are more likely misread than rare.
inline constexpr float kMinWordConfidence = 75.0f;

// Lower-cased, strongest first; ties keep the order of first appearance.
// Each topic is the form of its word seen most often. Without a corpus (or
// with an empty archive) every word counts as equally rare. languages, in
// Tesseract's form, choose how forms of one word are told apart (WordStem).
QStringList extract(const QVector<OcrLine> &lines, const WordCorpus *corpus = nullptr,
                    const QString &languages = QString::fromLatin1(OcrLanguages::kDefault));

} // namespace TopicExtractor
