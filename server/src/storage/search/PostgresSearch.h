#pragma once

#include "storage/search/FtsQuery.h"
#include "storage/search/SearchRanking.h"

#include <QString>
#include <QStringList>
#include <QVector>

class Database;
class SearchFilters;

// The archive's search on PostgreSQL: each row keeps its words in a tsvector
// (GIN-indexed), split by the service exactly as SQLite's index splits them
// (FtsQuery::tokens: case and accents folded, split at symbols), so the same
// query finds the same rows on both. Phrases are tsquery phrases, the last
// word also a prefix. Snippets come from SnippetMarker.
namespace PostgresSearch {

// A text's words, space-separated, for to_tsvector('simple', …).
QString words(const QString &text);

struct ScreenshotWords
{
    QString title;
    QString lead; // summary and first lines
    QString topicsAndUrls;
    QString body;
};
ScreenshotWords screenshotWords(const QString &title, const QString &summary, const QString &ocrText,
                                const QStringList &topics, const QStringList &urls);

// The tsquery text for what a person typed: every phrase (any: at least one)
// with its words in order, the last word as a prefix while being typed. Empty
// when nothing in it can be searched for. A word with forms (expansion)
// matches any of them.
QString tsquery(const QString &userQuery, bool any, const FtsQuery::Expansion &expansion = {});

// Up to limit candidates of each kind for the tsquery, best words first
// among the newest window matches, without snippets;
// literals (FtsQuery::literals) must also appear as typed. false with *error
// when the database cannot answer.
// Only items that pass filters are candidates.
bool matchCandidates(Database &db, qint64 account, const QString &tsquery, const QStringList &literals,
                     const SearchFilters &filters, int limit, int window, QVector<SearchRanking::Candidate> *out,
                     QString *error);

} // namespace PostgresSearch
