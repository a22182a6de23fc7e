#pragma once

#include <QString>

// What a screenshot is called in lists and search results: the heading the
// analysis found, else the first line of its text that reads as words (a
// window's first line is its title bar or the page's title far more often
// than a sentence from the middle is).
namespace ScreenshotTitle {

inline constexpr int kMaxLength = 140;

// heading when it has a word; else the first line of ocrText with two or
// more words, else its first line with any; cut at kMaxLength. Empty when
// neither has a word. Symbols at either end (an icon read as "©" or "{")
// are left off.
QString choose(const QString &heading, const QString &ocrText);

} // namespace ScreenshotTitle
