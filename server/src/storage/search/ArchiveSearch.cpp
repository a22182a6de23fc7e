#include "storage/search/ArchiveSearch.h"

#include "analysis/Embedding.h"
#include "storage/StoredEmbedding.h"
#include "storage/db/Database.h"
#include "analysis/WordStem.h"
#include "storage/search/FtsQuery.h"
#include "storage/search/PostgresSearch.h"
#include "storage/search/SearchFilters.h"
#include "storage/search/SearchVocabulary.h"
#include "storage/search/SearchRanking.h"
#include "storage/search/SnippetMarker.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <optional>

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

// (bm25, index rowid) of the newest matches of one kind in the window, the
// best first: bm25 is lower for a better match, and equals stay newest
// first. The index's rowid tells the kind and the row (visits 2*id,
// screenshots 2*id+1), so this needs nothing but the index, which walks the
// matches newest first and stops at the window.
std::optional<QVector<std::pair<double, qint64>>> bestOfNewest(Database &db, qint64 account, const QString &ftsQuery,
                                                               const QStringList &literals, bool screenshots,
                                                               const SearchFilters &filters)
{
    // Words typed with their symbols ("c++") must appear as typed; the index
    // alone only knows "c". Each is a bound value, never part of the SQL.
    QByteArray literalFilter;
    for (qsizetype i = 0; i < literals.size(); ++i)
        literalFilter += " AND instr(lower(title || ' ' || lead || ' ' || body || ' ' || url), ?"
            + QByteArray::number(i + 2) + ") > 0";
    const int kindParameter = int(literals.size() + 2);
    // The index is shared by every account; the window is each account's
    // own newest matches, so a busy account never crowds another's out.
    const SearchFilters::Sql narrowed = filters.sql(screenshots, false, kindParameter + 3);
    const QByteArray accountFilter = " AND EXISTS (SELECT 1 FROM " + QByteArray(screenshots ? "screenshots" : "visits")
        + " t WHERE t.id = memory_fts.rowid / 2 AND t.account_id = ?" + QByteArray::number(kindParameter + 2)
        + narrowed.conditions + ")";
    const QByteArray sql = "SELECT rowid, bm25(memory_fts, " + QByteArray(kWeights)
        + ") FROM memory_fts WHERE memory_fts MATCH ?1 AND rowid % 2 = ?" + QByteArray::number(kindParameter)
        + literalFilter + accountFilter + " ORDER BY rowid DESC LIMIT ?" + QByteArray::number(kindParameter + 1);
    SqlStatement match(db, sql.constData());
    match.bind(1, ftsQuery);
    for (qsizetype i = 0; i < literals.size(); ++i)
        match.bind(int(i + 2), literals[i]);
    match.bind(kindParameter, qint64(screenshots ? 1 : 0));
    match.bind(kindParameter + 1, qint64(kMatchWindow));
    match.bind(kindParameter + 2, account);
    for (qsizetype i = 0; i < narrowed.values.size(); ++i)
        match.bind(int(kindParameter + 3 + i), narrowed.values[i]);
    QVector<std::pair<double, qint64>> scored;
    while (match.next())
        scored.append({match.real(1), match.int64(0)});
    if (match.failed() || !match.isValid())
        return std::nullopt;
    std::stable_sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return scored;
}

// The snippets of the chosen index rows, by rowid. The stored text is read
// for them only, in one pass over the matches between the first and the
// last of them: a lookup of each would expand a prefix ("kub*") anew each
// time, and the unary plus keeps SQLite from turning the list into such
// lookups. The snippet shows the matched words where they stand. For a
// screenshot that is its text as read (column 4), not the title the result
// already shows, unless only the title or summary matched.
std::optional<QHash<qint64, QString>> snippetsOf(Database &db, const QString &ftsQuery, const QList<qint64> &rowids)
{
    QHash<qint64, QString> found;
    if (rowids.isEmpty())
        return found;
    const auto [first, last] = std::minmax_element(rowids.cbegin(), rowids.cend());
    SqlStatement snippet(db, "SELECT rowid, snippet(memory_fts, -1, char(2), char(3), '…', 14), "
                             "CASE WHEN rowid % 2 = 1 THEN snippet(memory_fts, 4, char(2), char(3), '…', 14) END "
                             "FROM memory_fts WHERE memory_fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3 "
                             "AND +rowid IN (SELECT value FROM json_each(?4))");
    snippet.bind(1, ftsQuery);
    snippet.bind(2, *first);
    snippet.bind(3, *last);
    QJsonArray list;
    for (const qint64 rowid : rowids)
        list.append(rowid);
    snippet.bind(4, QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    while (snippet.next()) {
        const QString body = snippet.text(2);
        found.insert(snippet.int64(0), body.contains(QChar(kMatchStart)) ? body : snippet.text(1));
    }
    if (snippet.failed() || !snippet.isValid())
        return std::nullopt;
    return found;
}

bool matchCandidates(Database &db, qint64 account, const QString &ftsQuery, const QStringList &literals,
                     const SearchFilters &filters, QVector<Candidate> *out, QString *error)
{
    // Each kind brings its own best candidates: the index's score measures a
    // screenshot's long text against rows of every kind, and must not let
    // many visits crowd the screenshots out before the ranking sees them.
    for (const char *kind : {"screenshot", "visit"}) {
        if (!filters.allows(QLatin1String(kind)))
            continue;
        const auto scored = bestOfNewest(db, account, ftsQuery, literals, qstrcmp(kind, "screenshot") == 0, filters);
        if (!scored) {
            *error = db.errorMessage();
            return false;
        }
        QList<qint64> chosen;
        for (qsizetype i = 0; i < std::min<qsizetype>(scored->size(), kCandidateLimit); ++i)
            chosen.append(scored->at(i).second);
        const auto snippets = snippetsOf(db, ftsQuery, chosen);
        if (!snippets) {
            *error = db.errorMessage();
            return false;
        }
        for (const qint64 rowid : std::as_const(chosen)) {
            Candidate c;
            c.kind = QString::fromLatin1(kind);
            c.id = rowid / 2;
            c.snippet = snippets->value(rowid);
            out->append(c);
        }
    }
    return true;
}

QString firstOfJsonArray(const QString &text)
{
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    return array.isEmpty() ? QString() : array.first().toString();
}

void fillScreenshot(Candidate &c, const SqlStatement &row)
{
    c.title = row.text(0);
    c.url = firstOfJsonArray(row.text(4));
    c.source = row.text(1);
    c.device = row.text(2);
    c.date = row.text(3);
    c.lead = row.text(5) + QLatin1Char('\n') + row.text(6).left(kLeadLength);
    c.body = row.text(6);
    c.topics = QJsonDocument::fromJson(row.text(7).toUtf8()).toVariant().toStringList().join(u' ');
    // Meaning is compared on a text of a visit's size, its title and telling
    // words: the whole text read on a screen dilutes any query against a
    // visit's title and address.
    c.embedding = embedText(c.title + QLatin1Char(' ') + c.topics);
}

void fillVisit(Candidate &c, const SqlStatement &row)
{
    c.title = row.text(0);
    c.url = row.text(1);
    c.source = row.text(2);
    c.profile = row.text(3);
    c.device = row.text(4);
    c.date = row.text(5);
    c.embedding = storedEmbedding(row.blob(6), c.title + QLatin1Char(' ') + c.url);
    c.visitCount = row.int64(7);
}

// The rows of the candidates of one kind, by id, the id in column 8. SQLite
// answers a row at a time in-process; a database server gets one query for
// all of them rather than a round trip each.
template<typename Fill>
QHash<qint64, Candidate> details(Database &db, qint64 account, const QString &kind,
                                 const QVector<Candidate> &candidates, const QByteArray &select, Fill fill)
{
    QHash<qint64, Candidate> found;
    QList<qint64> ids;
    for (const Candidate &c : candidates) {
        if (c.kind == kind)
            ids << c.id;
    }
    if (ids.isEmpty())
        return found;
    if (db.isPostgres()) {
        QStringList list;
        for (const qint64 id : std::as_const(ids))
            list << QString::number(id);
        SqlStatement rows(db, (select + " = ANY(?1::bigint[])").constData());
        rows.bind(1, QLatin1Char('{') + list.join(QLatin1Char(',')) + QLatin1Char('}'));
        rows.bind(2, account);
        while (rows.next())
            fill(found[rows.int64(8)], rows);
        return found;
    }
    SqlStatement row(db, (select + " = ?1").constData());
    for (const qint64 id : std::as_const(ids)) {
        row.reset();
        row.bind(1, id);
        row.bind(2, account);
        if (row.next())
            fill(found[id], row);
    }
    return found;
}

void loadDetails(Database &db, qint64 account, QVector<Candidate> *candidates)
{
    const QHash<qint64, Candidate> screenshots = details(db, account, QStringLiteral("screenshot"), *candidates, R"SQL(
        SELECT coalesce(nullif(title, ''), summary), source_app, source_device, coalesce(taken_at, uploaded_at), urls,
               summary, ocr_text, topics, id
        FROM screenshots WHERE account_id = ?2 AND id)SQL",
                                                         fillScreenshot);
    // The profile's name as the app reported it, else its folder.
    const QHash<qint64, Candidate> visits = details(db, account, QStringLiteral("visit"), *candidates, R"SQL(
        SELECT v.title, v.url, v.browser, coalesce(p.display_name, v.profile_dir), v.device_id, v.last_visit_at,
               v.embedding, v.visit_count, v.id
        FROM visits v LEFT JOIN browser_profiles p
          ON p.account_id = v.account_id AND p.device_id = v.device_id AND p.browser = v.browser
         AND p.profile_dir = v.profile_dir
        WHERE v.account_id = ?2 AND v.id)SQL",
                                                    fillVisit);
    QVector<Candidate> kept;
    kept.reserve(candidates->size());
    for (Candidate &c : *candidates) {
        const QHash<qint64, Candidate> &rows = c.kind == QLatin1String("screenshot") ? screenshots : visits;
        const auto row = rows.constFind(c.id);
        // A row deleted between the index lookup and here is not shown.
        if (row == rows.cend())
            continue;
        Candidate filled = *row;
        filled.kind = c.kind;
        filled.id = c.id;
        filled.snippet = c.snippet;
        kept.append(std::move(filled));
    }
    *candidates = std::move(kept);
}

// The snippet shows the matched words where they stand: for a screenshot
// its text as read, unless only its title, summary, topics or addresses
// matched; for a visit its title, else its address.
QString markedSnippet(const QList<FtsQuery::Word> &words, const Candidate &c)
{
    const QStringList fields = c.kind == QLatin1String("screenshot")
        ? QStringList{c.body, c.title, c.lead, c.topics, c.url}
        : QStringList{c.title, c.url};
    for (const QString &field : fields) {
        const QString snippet = SnippetMarker::snippet(field, words);
        if (!snippet.isEmpty())
            return snippet;
    }
    return {};
}

// Candidates for one pass: every phrase (any = false) or any of them.
// Nothing to search for leaves out untouched and succeeds.
bool findCandidates(Database &db, qint64 account, const QString &query, const FtsQuery::Expansion &expansion,
                    const SearchFilters &filters, bool any, QVector<Candidate> *out, QString *error)
{
    if (db.isPostgres()) {
        const QString tsquery = PostgresSearch::tsquery(query, any, expansion);
        return tsquery.isEmpty()
            || PostgresSearch::matchCandidates(db, account, tsquery, any ? QStringList() : FtsQuery::literals(query),
                                               filters, kCandidateLimit, kMatchWindow, out, error);
    }
    const QString fts = any ? FtsQuery::buildAny(query, expansion) : FtsQuery::build(query, expansion);
    return fts.isEmpty()
        || matchCandidates(db, account, fts, any ? QStringList() : FtsQuery::literals(query), filters, out, error);
}

// The newest items that pass the filters, newest first, when there are no
// words to search for. Each kind is listed by its own date index.
bool newestCandidates(Database &db, qint64 account, const SearchFilters &filters, int limit,
                      QVector<Candidate> *out, QString *error)
{
    for (const bool screenshots : {true, false}) {
        if (!filters.allows(QLatin1String(screenshots ? "screenshot" : "visit")))
            continue;
        const SearchFilters::Sql narrowed = filters.sql(screenshots, db.isPostgres(), 3);
        const QByteArray sql = screenshots
            ? "SELECT t.id FROM screenshots t WHERE t.account_id = ?1" + narrowed.conditions
                + " ORDER BY coalesce(t.taken_at, t.uploaded_at) DESC, t.id DESC LIMIT ?2"
            : "SELECT t.id FROM visits t WHERE t.account_id = ?1" + narrowed.conditions
                + " ORDER BY t.last_visit_at DESC, t.id DESC LIMIT ?2";
        SqlStatement list(db, sql.constData());
        list.bind(1, account);
        // Visits of one page fold into one result: take more than are shown.
        list.bind(2, qint64(screenshots ? limit : kCandidateLimit));
        for (qsizetype i = 0; i < narrowed.values.size(); ++i)
            list.bind(int(i + 3), narrowed.values[i]);
        while (list.next()) {
            Candidate c;
            c.kind = QLatin1String(screenshots ? "screenshot" : "visit");
            c.id = list.int64(0);
            out->append(c);
        }
        if (list.failed() || !list.isValid()) {
            *error = db.errorMessage();
            return false;
        }
    }
    return true;
}

// The query as searched for: each word the account's archive holds widened
// to its other forms there, and each it holds no form of (nor, for the word
// being typed, any word it starts) replaced by the nearest word it does
// hold. Only words of this account's archive are ever offered.
struct Forgiven
{
    QString query;
    FtsQuery::Expansion expansion;
    bool corrected = false;
};

std::optional<Forgiven> forgive(Database &db, qint64 account, const QString &query, const QString &languages)
{
    Forgiven result{query, {}, false};
    QList<FtsQuery::Chunk> chunks = FtsQuery::chunks(query);
    WordStem stemmer(languages);
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const QStringList split = FtsQuery::tokens(chunks[i].text);
        // A phrase in quotes, or a chunk of several words ("node.js"), is
        // searched for as typed.
        if (chunks[i].quoted || split.size() != 1)
            continue;
        const QString word = split.first();
        const std::optional<QStringList> forms = SearchVocabulary::forms(db, account, word, stemmer);
        if (!forms)
            return std::nullopt;
        if (!forms->isEmpty()) {
            if (forms->size() > 1 || forms->first() != word)
                result.expansion.insert(word, *forms);
            continue;
        }
        if (i + 1 == chunks.size()) {
            const std::optional<bool> started = SearchVocabulary::holdsPrefix(db, account, word);
            if (!started)
                return std::nullopt;
            if (*started)
                continue;
        }
        // Numbers and codes are not misspelled words.
        if (std::any_of(word.cbegin(), word.cend(), [](QChar c) { return c.isDigit(); }))
            continue;
        const std::optional<QString> nearest = SearchVocabulary::nearest(db, account, word);
        if (!nearest)
            return std::nullopt;
        if (nearest->isEmpty())
            continue;
        chunks[i].text = *nearest;
        result.corrected = true;
        const std::optional<QStringList> nearestForms = SearchVocabulary::forms(db, account, *nearest, stemmer);
        if (!nearestForms)
            return std::nullopt;
        if (nearestForms->size() > 1)
            result.expansion.insert(*nearest, *nearestForms);
    }
    if (result.corrected)
        result.query = FtsQuery::join(chunks);
    return result;
}

// The newest first, as a listing is read.
void byDate(QVector<Candidate> *candidates)
{
    std::stable_sort(candidates->begin(), candidates->end(),
                     [](const Candidate &a, const Candidate &b) { return a.date > b.date; });
    for (qsizetype i = 0; i < candidates->size(); ++i)
        (*candidates)[i].score = 1.0 - double(i) / double(candidates->size());
}

} // namespace

QJsonObject run(Database &db, qint64 account, const QString &query, int limit)
{
    Request request;
    request.query = query;
    request.limit = limit;
    return run(db, account, request);
}

QJsonObject run(Database &db, qint64 account, const Request &request)
{
    QJsonObject answer{{QStringLiteral("query"), request.query}, {QStringLiteral("results"), QJsonArray()}};
    QString text = request.query;
    QString error;
    const std::optional<SearchFilters> filters
        = SearchFilters::take(&text, request.filters, request.tzOffsetMinutes, &error);
    if (!filters) {
        answer.insert(QStringLiteral("error"), error);
        answer.insert(QStringLiteral("invalid"), true);
        return answer;
    }
    answer.insert(QStringLiteral("filters"), filters->toJson());
    const int limit = std::clamp(request.limit, 1, kMaxLimit);
    QVector<Candidate> candidates;
    if (FtsQuery::build(text).isEmpty()) {
        if (filters->isEmpty())
            return answer;
        if (!newestCandidates(db, account, *filters, limit, &candidates, &error)) {
            answer.insert(QStringLiteral("error"), QStringLiteral("search failed: ") + error);
            return answer;
        }
        loadDetails(db, account, &candidates);
        byDate(&candidates);
        // Nothing was searched for: a listing shows how each item begins.
        answer.insert(QStringLiteral("results"), SearchRanking::results(candidates, limit, [](const Candidate &c) {
                          const QString start = (c.body.isEmpty() ? c.url : c.body).simplified();
                          return start.size() > 160 ? start.left(160) + QStringLiteral("…") : start;
                      }));
        return answer;
    }

    Forgiven forgiven{text, {}, false};
    if (!request.exact) {
        const std::optional<Forgiven> found = forgive(db, account, text, request.languages);
        if (!found) {
            answer.insert(QStringLiteral("error"), QStringLiteral("search failed: ") + db.errorMessage());
            return answer;
        }
        forgiven = *found;
        if (forgiven.corrected)
            answer.insert(QStringLiteral("corrected"), forgiven.query);
    }
    const QString &query = forgiven.query;
    const FtsQuery::Expansion &expansion = forgiven.expansion;
    if (!findCandidates(db, account, query, expansion, *filters, false, &candidates, &error)) {
        answer.insert(QStringLiteral("error"), QStringLiteral("search failed: ") + error);
        return answer;
    }
    // Nothing has every word: show what has some of them rather than nothing.
    if (candidates.isEmpty()) {
        if (!findCandidates(db, account, query, expansion, *filters, true, &candidates, &error)) {
            answer.insert(QStringLiteral("error"), QStringLiteral("search failed: ") + error);
            return answer;
        }
        if (!candidates.isEmpty())
            answer.insert(QStringLiteral("partial"), true);
    }

    loadDetails(db, account, &candidates);
    SearchRanking::rank(query, &candidates, expansion);
    // PostgreSQL's candidates come without snippets; they are marked from
    // the rows' own text, for the results shown only.
    const QList<FtsQuery::Word> words = FtsQuery::words(query, expansion);
    std::function<QString(const Candidate &)> snippetOf;
    if (db.isPostgres())
        snippetOf = [&words](const Candidate &c) { return markedSnippet(words, c); };
    answer.insert(QStringLiteral("results"),
                  SearchRanking::results(candidates, limit, snippetOf));
    return answer;
}

} // namespace ArchiveSearch
