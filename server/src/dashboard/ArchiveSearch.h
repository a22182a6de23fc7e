#pragma once

#include <QJsonObject>
#include <QString>

struct sqlite3;

// The dashboard's search: FTS5 finds the candidates, the embeddings help
// order them.
namespace ArchiveSearch {

// bm25 picks at most this many candidates before the blend reorders them.
inline constexpr int kCandidateLimit = 200;
inline constexpr int kMaxLimit = 100;

// Snippets mark matched words with these characters; the page turns them
// into highlights without ever parsing the text as markup.
inline constexpr char16_t kMatchStart = u'\x02';
inline constexpr char16_t kMatchEnd = u'\x03';

// {"query", "results": [{kind, id, title, url, snippet, score, source,
// device, date}]}, or with "error" when the index cannot be read. The snippet
// is plain text around the matched words, each match between kMatchStart and
// kMatchEnd; for a screenshot it comes from the text read on it.
QJsonObject run(sqlite3 *db, const QString &query, int limit);

} // namespace ArchiveSearch
