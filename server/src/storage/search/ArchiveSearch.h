#pragma once

#include <QJsonObject>
#include <QString>

class Database;

// The archive's search: the database's own text search finds the candidates
// (SQLite's FTS5 with bm25, PostgreSQL's tsvector, PostgresSearch), and
// SearchRanking orders and groups them, the same on both.
namespace ArchiveSearch {

// bm25 picks at most this many candidates of each kind before the ranking
// reorders and groups them; many visits of one page each take a place here.
inline constexpr int kCandidateLimit = 150;
// The candidates are the best among at most this many matches of each kind,
// the account's most recently archived: a word found in a hundred thousand visits
// costs what one found in a few thousand does, and the ranking favours the
// newer of near-equal matches anyway. A further word finds any older one.
inline constexpr int kMatchWindow = 1000;
inline constexpr int kMaxLimit = 100;

// Snippets mark matched words with these characters; the page turns them
// into highlights without ever parsing the text as markup.
inline constexpr char16_t kMatchStart = u'\x02';
inline constexpr char16_t kMatchEnd = u'\x03';

// {"query", "results": [{kind, id, title, url, snippet, score, source,
// device, date; visits also count, visit_count, profiles, devices}]}, with
// "partial" when only some of the words were found, or with "error" when the
// index cannot be read. The snippet is plain text around the matched words,
// each match between kMatchStart and kMatchEnd; for a screenshot it comes
// from the text read on it.
QJsonObject run(Database &db, qint64 account, const QString &query, int limit);

} // namespace ArchiveSearch
