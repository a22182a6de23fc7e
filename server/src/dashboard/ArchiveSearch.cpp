#include "dashboard/ArchiveSearch.h"

#include "analysis/Embedding.h"
#include "dashboard/FtsQuery.h"
#include "dashboard/StoredEmbedding.h"
#include "core/common/SqliteStatement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVector>
#include <algorithm>
#include <sqlite3.h>

namespace ArchiveSearch {
namespace {

// How much the words decide against the meaning. bm25 is what tells a match
// from a non-match, so it keeps most of the weight; the embedding (words and
// word pairs) then lifts items whose wording as a whole resembles the query,
// which decides between items bm25 scores alike: "cluster upgrade" ranks a
// note that says "cluster upgrade" over one that says "upgrade ... cluster".
constexpr double kLexicalWeight = 0.65;
constexpr double kSemanticWeight = 0.35;

struct Candidate
{
    QString kind;
    qint64 id = 0;
    double bm25 = 0; // FTS5's bm25(): lower (more negative) is better
    QString snippet;
    QJsonObject item;
    QVector<float> embedding;
    double score = 0;
};

bool matchCandidates(sqlite3 *db, const QString &ftsQuery, QVector<Candidate> *out, QString *error)
{
    // Column weights: summary/title count most, topics and URLs more than the
    // long OCR body, whose many words would otherwise drown the rest.
    // The snippet shows the matched words where they stand. For a
    // screenshot that is its text as read (column 3), not the summary the
    // result already shows as its title, unless only the summary matched.
    SqliteStatement match(db, R"SQL(
        SELECT kind, ref_id, bm25(memory_fts, 0.0, 0.0, 4.0, 1.0, 2.0, 2.0),
               snippet(memory_fts, -1, char(2), char(3), '…', 14),
               CASE WHEN kind = 'screenshot' THEN snippet(memory_fts, 3, char(2), char(3), '…', 14) END
        FROM memory_fts WHERE memory_fts MATCH ?1 ORDER BY 3 LIMIT ?2)SQL");
    match.bind(1, ftsQuery);
    match.bind(2, qint64(kCandidateLimit));
    while (match.next()) {
        const QString body = match.text(4);
        const QString snippet = body.contains(QChar(kMatchStart)) ? body : match.text(3);
        out->append({match.text(0), match.int64(1), match.real(2), snippet, {}, {}, 0});
    }
    if (match.failed() || !match.isValid()) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    return true;
}

QString firstOfJsonArray(const QString &text)
{
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    return array.isEmpty() ? QString() : array.first().toString();
}

void loadDetails(sqlite3 *db, QVector<Candidate> *candidates)
{
    SqliteStatement screenshot(db, R"SQL(
        SELECT summary, source_app, source_device, coalesce(taken_at, uploaded_at), urls, embedding, ocr_text
        FROM screenshots WHERE id = ?1)SQL");
    SqliteStatement visit(db, R"SQL(
        SELECT title, url, browser, profile_dir, device_id, last_visit_at, embedding
        FROM visits WHERE id = ?1)SQL");
    for (Candidate &c : *candidates) {
        QJsonObject item{{QStringLiteral("kind"), c.kind}, {QStringLiteral("id"), c.id}};
        if (c.kind == QLatin1String("screenshot")) {
            screenshot.reset();
            screenshot.bind(1, c.id);
            if (!screenshot.next())
                continue;
            const QString summary = screenshot.text(0);
            item.insert(QStringLiteral("title"), summary);
            item.insert(QStringLiteral("url"), firstOfJsonArray(screenshot.text(4)));
            item.insert(QStringLiteral("source"), screenshot.text(1));
            item.insert(QStringLiteral("device"), screenshot.text(2));
            item.insert(QStringLiteral("date"), screenshot.text(3));
            c.embedding = storedEmbedding(screenshot.blob(5), screenshot.text(6));
        } else {
            visit.reset();
            visit.bind(1, c.id);
            if (!visit.next())
                continue;
            const QString title = visit.text(0);
            const QString url = visit.text(1);
            item.insert(QStringLiteral("title"), title);
            item.insert(QStringLiteral("url"), url);
            item.insert(QStringLiteral("source"), visit.text(2));
            item.insert(QStringLiteral("profile"), visit.text(3));
            item.insert(QStringLiteral("device"), visit.text(4));
            item.insert(QStringLiteral("date"), visit.text(5));
            c.embedding = storedEmbedding(visit.blob(6), title + QLatin1Char(' ') + url);
        }
        item.insert(QStringLiteral("snippet"), c.snippet);
        c.item = item;
    }
    // A row deleted between the index lookup and here is simply not shown.
    candidates->removeIf([](const Candidate &c) { return c.item.isEmpty(); });
}

void blend(const QString &query, QVector<Candidate> *candidates)
{
    // bm25 has no fixed scale, so it is read relative to the best candidate
    // of this search: the best lexical match gets 1.
    double best = 0;
    for (const Candidate &c : *candidates)
        best = std::max(best, -c.bm25);
    const QVector<float> queryVector = embedText(query);
    for (Candidate &c : *candidates) {
        const double lexical = best > 0 ? std::max(0.0, -c.bm25) / best : 1.0;
        const double semantic = std::max(0.0f, cosineSimilarity(queryVector, c.embedding));
        c.score = kLexicalWeight * lexical + kSemanticWeight * semantic;
    }
    // Equal scores keep bm25's order, which is deterministic in the index.
    std::stable_sort(candidates->begin(), candidates->end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
}

} // namespace

QJsonObject run(sqlite3 *db, const QString &query, int limit)
{
    QJsonObject answer{{QStringLiteral("query"), query}, {QStringLiteral("results"), QJsonArray()}};
    const QString all = FtsQuery::build(query);
    if (all.isEmpty())
        return answer;

    QVector<Candidate> candidates;
    QString error;
    if (!matchCandidates(db, all, &candidates, &error)) {
        answer.insert(QStringLiteral("error"), QStringLiteral("search failed: ") + error);
        return answer;
    }
    // Nothing has every word: show what has some of them rather than nothing.
    const QString any = FtsQuery::buildAny(query);
    if (candidates.isEmpty() && !any.isEmpty()) {
        if (!matchCandidates(db, any, &candidates, &error)) {
            answer.insert(QStringLiteral("error"), QStringLiteral("search failed: ") + error);
            return answer;
        }
        if (!candidates.isEmpty())
            answer.insert(QStringLiteral("partial"), true);
    }

    loadDetails(db, &candidates);
    blend(query, &candidates);

    QJsonArray results;
    const int count = std::clamp(limit, 1, kMaxLimit);
    for (const Candidate &c : std::as_const(candidates)) {
        if (results.size() == count)
            break;
        QJsonObject item = c.item;
        item.insert(QStringLiteral("score"), c.score);
        results.append(item);
    }
    answer.insert(QStringLiteral("results"), results);
    return answer;
}

} // namespace ArchiveSearch
