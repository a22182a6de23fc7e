#pragma once

#include <QString>
#include <QStringList>

// Word splitting and stop words shared by the summary and topic extraction.
namespace TextWords {

// Lower-cased runs of letters, digits and inner apostrophes/hyphens.
QStringList words(const QString &text);

// English function words and screen chrome ("file", "edit", "view") that say
// nothing about what a screenshot is about.
bool isStopWord(const QString &lowerWord);

// A word worth counting: at least three characters, some letters, not a stop word.
bool isInformative(const QString &lowerWord);

} // namespace TextWords
