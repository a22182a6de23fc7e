#pragma once

#include "storage/search/FtsQuery.h"

#include <QList>
#include <QString>

// Snippets for a database whose own highlighter reads text differently from
// the index (PostgreSQL's ts_headline drops what looks like markup, "<img …>",
// and keeps an address as one word): the text as stored, around the query's
// words, each word found marked between ArchiveSearch::kMatchStart and
// kMatchEnd. Words are compared as the index splits them (FtsQuery::tokens).
namespace SnippetMarker {

// At most maxWords words of text: the stretch with the most matches, with
// "…" where it was cut. Empty when none of the words is in the text.
QString snippet(const QString &text, const QList<FtsQuery::Word> &words, int maxWords = 14);

} // namespace SnippetMarker
