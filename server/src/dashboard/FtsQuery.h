#pragma once

#include <QString>

// Turns what a person typed into an FTS5 query that can only match words:
// every whitespace-separated chunk becomes a quoted phrase (so "AND", "NEAR",
// "title:", "*", "^" and brackets are plain text), all chunks must match, and
// the last one (from two characters on) also matches as a prefix, for
// results while typing.
namespace FtsQuery {

inline constexpr int kMaxTerms = 16;

// Empty when the text has no letter or digit to search for.
QString build(const QString &userQuery);

// The same query with any chunk allowed to match, for a second pass when
// requiring every word found nothing. Empty when there is only one chunk.
QString buildAny(const QString &userQuery);

} // namespace FtsQuery
