#pragma once

#include <QHash>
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

struct Request
{
    QString query;
    int limit = 20;
    // The API's filters by name (type, after, before, site, device,
    // browser), as SearchFilters reads them; filters typed in the query too.
    QHash<QString, QString> filters;
    // Which day a date typed without a time is: minutes east of UTC.
    int tzOffsetMinutes = 0;
    // The words exactly as typed: no word is corrected.
    bool exact = false;
    // Tesseract's languages the archive is read in; the first one's stemmer
    // finds the forms of a word.
    QString languages = QStringLiteral("eng");
};

// {"query", "results": [{kind, id, title, url, snippet, score, source,
// device, date; visits also count, visit_count, profiles, devices; pages
// with screenshots screenshot_count, screenshots (SearchRanking::results)}],
// "filters"}, with "partial" when only some of the words were found,
// "corrected" (the query searched for instead) when a word the archive does
// not hold was taken for a misspelling of one it does, or with "error" when
// the index cannot be read ("invalid": true when the request is at fault: a
// filter's value). The snippet is plain text around the matched words, each
// match between kMatchStart and kMatchEnd; for a screenshot it comes from
// the text read on it. Filters alone list the newest items that pass them.
QJsonObject run(Database &db, qint64 account, const Request &request);
// The query with its typed filters, forgiving, the rest as by default.
QJsonObject run(Database &db, qint64 account, const QString &query, int limit);

} // namespace ArchiveSearch
