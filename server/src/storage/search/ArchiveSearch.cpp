#include "storage/search/ArchiveSearch.h"

#include "analysis/Embedding.h"
#include "core/common/SqliteStatement.h"
#include "storage/StoredEmbedding.h"
#include "storage/db/SqliteDatabase.h"
#include "storage/search/FtsQuery.h"
#include "storage/search/PostgresSearch.h"
#include "storage/search/SearchRanking.h"
#include "storage/search/SnippetMarker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <sqlite3.h>

namespace ArchiveSearch {
namespace {

using SearchRanking::Candidate;

// Column weights (kind, ref_id, title, lead, body, topics, url): a title
// counts most, then a screenshot's first lines and summary, then topics and
// URLs, and the long text read on a screenshot least, whose many words would
// otherwise drown the rest.
constexpr const char *kWeights = "0.0, 0.0, 8.0, 3.0, 1.0, 2.0, 2.0";
// A screenshot's first lines, as the index's lead column holds them.
constexpr qsizetype kLeadLength = 300;

bool matchCandidates(sqlite3 *db, const QString &ftsQuery, const QStringList &literals, QVector<Candidate> *out,
                     QString *error)
{
    // Words typed with their symbols ("c++") must appear as typed; the index
    // alone only knows "c". Each is a bound value, never part of the SQL.
    QByteArray literalFilter;
    for (qsizetype i = 0; i < literals.size(); ++i)
        literalFilter += " AND instr(lower(title || ' ' || lead || ' ' || body || ' ' || url), ?"
            + QByteArray::number(i + 3) + ") > 0";
    // The snippet shows the matched words where they stand. For a
    // screenshot that is its text as read (column 4), not the title the
    // result already shows, unless only the title or summary matched.
    const QByteArray sql = "SELECT kind, ref_id, bm25(memory_fts, " + QByteArray(kWeights)
        + "), snippet(memory_fts, -1, char(2), char(3), '…', 14), "
          "CASE WHEN kind = 'screenshot' THEN snippet(memory_fts, 4, char(2), char(3), '…', 14) END "
          "FROM memory_fts WHERE memory_fts MATCH ?1 AND kind = ?"
        + QByteArray::number(literals.size() + 3) + literalFilter + " ORDER BY 3 LIMIT ?2";
    // Each kind brings its own best candidates: the index's score measures a
    // screenshot's long text against rows of every kind, and must not let
    // many visits crowd the screenshots out before the ranking sees them.
    for (const char *kind : {"screenshot", "visit"}) {
        SqliteStatement match(db, sql.constData());
        match.bind(1, ftsQuery);
        match.bind(2, qint64(kCandidateLimit));
        for (qsizetype i = 0; i < literals.size(); ++i)
            match.bind(int(i + 3), literals[i]);
        match.bind(int(literals.size() + 3), QString::fromLatin1(kind));
        while (match.next()) {
            const QString body = match.text(4);
            Candidate c;
            c.kind = match.text(0);
            c.id = match.int64(1);
            c.snippet = body.contains(QChar(kMatchStart)) ? body : match.text(3);
            out->append(c);
        }
        if (match.failed() || !match.isValid()) {
            *error = QString::fromUtf8(sqlite3_errmsg(db));
            return false;
        }
    }
    return true;
}

QString firstOfJsonArray(const QString &text)
{
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    return array.isEmpty() ? QString() : array.first().toString();
}

void loadDetails(Database &db, QVector<Candidate> *candidates)
{
    SqlStatement screenshot(db, R"SQL(
        SELECT coalesce(nullif(title, ''), summary), source_app, source_device, coalesce(taken_at, uploaded_at), urls,
               summary, ocr_text, topics
        FROM screenshots WHERE id = ?1)SQL");
    // The profile's name as the app reported it, else its folder.
    SqlStatement visit(db, R"SQL(
        SELECT v.title, v.url, v.browser, coalesce(p.display_name, v.profile_dir), v.device_id, v.last_visit_at,
               v.embedding, v.visit_count
        FROM visits v LEFT JOIN browser_profiles p
          ON p.device_id = v.device_id AND p.browser = v.browser AND p.profile_dir = v.profile_dir
        WHERE v.id = ?1)SQL");
    QVector<Candidate> kept;
    kept.reserve(candidates->size());
    for (Candidate &c : *candidates) {
        if (c.kind == QLatin1String("screenshot")) {
            screenshot.reset();
            screenshot.bind(1, c.id);
            // A row deleted between the index lookup and here is not shown.
            if (!screenshot.next())
                continue;
            c.title = screenshot.text(0);
            c.url = firstOfJsonArray(screenshot.text(4));
            c.source = screenshot.text(1);
            c.device = screenshot.text(2);
            c.date = screenshot.text(3);
            c.lead = screenshot.text(5) + QLatin1Char('\n') + screenshot.text(6).left(kLeadLength);
            c.body = screenshot.text(6);
            c.topics = QJsonDocument::fromJson(screenshot.text(7).toUtf8()).toVariant().toStringList().join(u' ');
            // Meaning is compared on a text of a visit's size, its title and
            // telling words: the whole text read on a screen dilutes any
            // query against a visit's title and address.
            c.embedding = embedText(c.title + QLatin1Char(' ') + c.topics);
        } else {
            visit.reset();
            visit.bind(1, c.id);
            if (!visit.next())
                continue;
            c.title = visit.text(0);
            c.url = visit.text(1);
            c.source = visit.text(2);
            c.profile = visit.text(3);
            c.device = visit.text(4);
            c.date = visit.text(5);
            c.embedding = storedEmbedding(visit.blob(6), c.title + QLatin1Char(' ') + c.url);
            c.visitCount = visit.int64(7);
        }
        kept.append(std::move(c));
    }
    *candidates = std::move(kept);
}

// The snippet shows the matched words where they stand: for a screenshot
// its text as read, unless only its title, summary, topics or addresses
// matched; for a visit its title, else its address.
void markSnippets(const QString &query, QVector<Candidate> *candidates)
{
    const QList<FtsQuery::Word> words = FtsQuery::words(query);
    for (Candidate &c : *candidates) {
        const QStringList fields = c.kind == QLatin1String("screenshot")
            ? QStringList{c.body, c.title, c.lead, c.topics, c.url}
            : QStringList{c.title, c.url};
        for (const QString &field : fields) {
            c.snippet = SnippetMarker::snippet(field, words);
            if (!c.snippet.isEmpty())
                break;
        }
    }
}

// Candidates for one pass: every phrase (any = false) or any of them.
// Nothing to search for leaves out untouched and succeeds.
bool findCandidates(Database &db, const QString &query, bool any, QVector<Candidate> *out, QString *error)
{
    if (db.isPostgres()) {
        const QString tsquery = PostgresSearch::tsquery(query, any);
        return tsquery.isEmpty()
            || PostgresSearch::matchCandidates(db, tsquery, any ? QStringList() : FtsQuery::literals(query),
                                               kCandidateLimit, out, error);
    }
    const QString fts = any ? FtsQuery::buildAny(query) : FtsQuery::build(query);
    return fts.isEmpty()
        || matchCandidates(static_cast<SqliteDatabase &>(db).handle(), fts,
                           any ? QStringList() : FtsQuery::literals(query), out, error);
}

} // namespace

QJsonObject run(Database &db, const QString &query, int limit)
{
    QJsonObject answer{{QStringLiteral("query"), query}, {QStringLiteral("results"), QJsonArray()}};
    if (FtsQuery::build(query).isEmpty())
        return answer;

    QVector<Candidate> candidates;
    QString error;
    if (!findCandidates(db, query, false, &candidates, &error)) {
        answer.insert(QStringLiteral("error"), QStringLiteral("search failed: ") + error);
        return answer;
    }
    // Nothing has every word: show what has some of them rather than nothing.
    if (candidates.isEmpty()) {
        if (!findCandidates(db, query, true, &candidates, &error)) {
            answer.insert(QStringLiteral("error"), QStringLiteral("search failed: ") + error);
            return answer;
        }
        if (!candidates.isEmpty())
            answer.insert(QStringLiteral("partial"), true);
    }

    loadDetails(db, &candidates);
    if (db.isPostgres())
        markSnippets(query, &candidates);
    SearchRanking::rank(query, &candidates);
    answer.insert(QStringLiteral("results"), SearchRanking::results(candidates, std::clamp(limit, 1, kMaxLimit)));
    return answer;
}

} // namespace ArchiveSearch
