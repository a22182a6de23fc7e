#pragma once

#include "analysis/OcrLine.h"

#include <QString>
#include <QVector>

// The summary of a screenshot is an extract: its heading (when it has one)
// and then its most informative lines, in reading order, so nothing in it is
// made up. Only whole lines whose every token is a word, a number or a code
// identifier read with good confidence are used; stray glyphs at either end of
// a line (icons read as letters) are left off.
namespace SummaryExtractor {

inline constexpr int kMaxLength = 280;
// Below these the text is more likely OCR noise (icons, textures) than text.
inline constexpr float kMinLineConfidence = 60.0f;
inline constexpr float kMinWordConfidence = 70.0f;
// A heading's letters are at least this much taller than the body text's.
inline constexpr double kHeadingRatio = 1.2;
// ... and a heading of one word this much.
inline constexpr double kLoneWordHeadingRatio = 1.6;

// At most kMaxLength characters, cut at a word and ended with an ellipsis
// when longer. Empty when no line carries an informative word.
QString extract(const QVector<OcrLine> &lines);

// The screen's heading as a person sees it: the largest clean line of the
// content area (not a sidebar or menu beside it), clearly taller than the
// body text; empty when there is none.
QString heading(const QVector<OcrLine> &lines);

// The line text without what is not a clean token at either end; empty when
// the line is not confident or holds such a token inside. Exposed for tests.
QString cleanLine(const OcrLine &line);

// A word, number or code identifier, with the punctuation that may surround
// it in prose. Exposed for tests.
bool isCleanToken(const QString &token);

} // namespace SummaryExtractor
