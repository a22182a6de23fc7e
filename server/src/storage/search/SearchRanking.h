#pragma once

#include "storage/search/FtsQuery.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

// The order of search results, the same whichever database found the
// candidates: a backend supplies each candidate's fields, and this scores
// their words itself (BM25F: one set of field weights and lengths for
// screenshots and visits alike, so the two rank on one scale; a database's
// own score would measure a screenshot's long text against the average of
// every row, visits included), adds meaning and recency, and folds the visits
// of one page into one result.
namespace SearchRanking {

// How much the meaning decides against the words, for a query of three
// words or more. The lexical score is what tells a match from a non-match, so
// it keeps most of the weight; the embedding (words and word pairs) then
// lifts items whose wording as a whole resembles the query: "cluster
// upgrade" ranks a note that says "cluster upgrade" over one that says
// "upgrade ... cluster". One word has no wording to resemble (the embedding
// would only favour short texts that repeat it), so its meaning counts for
// nothing, and two words' for half.
inline constexpr double kSemanticWeight = 0.35;
// At most this much goes to the newest candidate: enough to order near-equal
// matches by time, never enough to lift a weaker match over a clearly
// better one.
inline constexpr double kRecencyWeight = 0.02;

// Per field: weight, and the length (in words) at which a field counts as
// long as usual.
struct Field
{
    double weight;
    double usualLength;
};
inline constexpr Field kTitle{8.0, 8};
inline constexpr Field kLead{3.0, 50};
inline constexpr Field kBody{1.0, 300};
inline constexpr Field kTopics{2.0, 6};
inline constexpr Field kUrl{2.0, 10};
inline constexpr double kK1 = 1.2;
inline constexpr double kB = 0.75;
// A word matched only through another form of it ("running" for "run"), or
// only as the start of a longer word while typing ("processor" for
// "process"), counts for this much of an exact match.
inline constexpr double kFormMatch = 0.8;
inline constexpr double kPrefixMatch = 0.45;
// Up to this much more for a candidate whose words stand together in one
// field as typed ("newer supported"), less the further apart they are.
inline constexpr double kProximity = 0.6;

struct Candidate
{
    QString kind; // "screenshot" or "visit"
    qint64 id = 0;
    QString snippet;
    QString title;
    QString lead; // a screenshot's summary and first lines
    QString body; // a screenshot's text as read
    QString topics;
    QString url;
    QString source; // the app shown, or the browser
    QString profile; // the browser profile's name (visits)
    QString device;
    QString date; // ISO 8601 UTC: when it was taken or last visited
    qint64 visitCount = 0;
    QVector<float> embedding;
    double lexical = 0; // set by rank()
    double score = 0; // set by rank()
};

// Scores every candidate and sorts best first. Equal scores keep the order
// given, so a backend that passes them in a deterministic order gets a
// deterministic result.
// A word's forms (expansion) match it too, for a little less.
void rank(const QString &query, QVector<Candidate> *candidates, const FtsQuery::Expansion &expansion = {});

// The ranked candidates as results, at most limit of them, one for each
// page: the visits of one address (PageKey), the screenshots read from it or
// headed alike, and those visits together. A visit result has "count" (how
// many visits were folded together), "visit_count" (their visits summed),
// "profiles" and "devices" (where they come from), the newest date and the
// best score. A page with screenshots shows its newest screenshot, with
// "screenshot_count" and "screenshots" (each one's id and date, newest
// first), and its visits as "visits" (id, url, date) beside the counts. A
// backend whose candidates come without snippets passes snippetOf, asked only
// for the results shown.
QJsonArray results(const QVector<Candidate> &ranked, int limit,
                   const std::function<QString(const Candidate &)> &snippetOf = {});

} // namespace SearchRanking
