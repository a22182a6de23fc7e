#pragma once

#include "analysis/OcrLine.h"

#include <QString>
#include <QVector>

// The summary of a screenshot is an extract: its most informative lines,
// kept in reading order, so nothing in it is made up.
namespace SummaryExtractor {

inline constexpr int kMaxLength = 280;

// Empty when no line carries an informative word.
QString extract(const QVector<OcrLine> &lines);

} // namespace SummaryExtractor
