#pragma once

#include <QString>

// Turns what a person typed into an FTS5 query that can only match words.
// Text in double quotes is one phrase: its words must appear together and in
// that order. Every other whitespace-separated chunk is a phrase of its own
// (so "AND", "NEAR", "title:", "*", "^" and brackets are plain text). All
// phrases must match, and the last one also matches as a prefix (from two
// characters on), for results while typing; a phrase whose closing quote is
// not typed yet counts as still being typed.
namespace FtsQuery {

inline constexpr int kMaxTerms = 16;

// Empty when the text has no letter or digit to search for.
QString build(const QString &userQuery);

// The same query with any phrase allowed to match, for a second pass when
// requiring every one found nothing. Empty when there is only one phrase.
QString buildAny(const QString &userQuery);

} // namespace FtsQuery
