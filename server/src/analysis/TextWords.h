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

// Words that appear on screens about anything: general prose ("whether",
// "example", "following") and the vocabulary of code and file systems
// ("bool", "int", "const", "usr"). They never say what a screen is about.
bool isGeneric(const QString &lowerWord);

} // namespace TextWords
