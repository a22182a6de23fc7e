#pragma once

#include <QString>

// A small suffix stripper for grouping the forms of one word ("daemon",
// "daemons"; "store", "stored", "storing"). The stem is a key, not a word to
// show: it may read oddly ("servic").
namespace WordStem {

QString stem(const QString &lowerWord);

} // namespace WordStem
