#include "storage/search/PostgresSearch.h"

#include "storage/db/Database.h"
#include "storage/search/FtsQuery.h"
#include "storage/search/SearchFilters.h"

namespace PostgresSearch {
namespace {

// A screenshot's first lines, as the SQLite index's lead column holds them.
constexpr qsizetype kLeadLength = 300;

// ts_rank's weights for D (a screenshot's text), C (topics and addresses), B
// (summary and first lines) and A (titles): the SQLite index's column weights
// 1, 2, 3 and 8, scaled to at most 1.
constexpr const char *kRankWeights = "{0.125, 0.25, 0.375, 1.0}";

} // namespace

QString words(const QString &text)
{
    // Never null: a null text would bind SQL NULL and void the whole vector.
    const QString joined = FtsQuery::tokens(text).join(QLatin1Char(' '));
    return joined.isNull() ? QString(QLatin1String("")) : joined;
}

ScreenshotWords screenshotWords(const QString &title, const QString &summary, const QString &ocrText,
                                const QStringList &topics, const QStringList &urls)
{
    return {words(title), words(summary + QLatin1Char('\n') + ocrText.left(kLeadLength)),
            words(topics.join(QLatin1Char(' ')) + QLatin1Char(' ') + urls.join(QLatin1Char(' '))), words(ocrText)};
}

QString tsquery(const QString &userQuery, bool any, const FtsQuery::Expansion &expansion)
{
    QStringList phrases;
    const QList<FtsQuery::Phrase> list = FtsQuery::phraseWords(userQuery, expansion);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].words.isEmpty())
            continue;
        QString phrase = list[i].words.join(QLatin1String(" <-> "));
        if (list[i].prefix)
            phrase += QLatin1String(":*");
        // Forms come from the archive's own words: letters and digits only.
        for (const QString &other : list[i].alternatives)
            phrase += QLatin1String(" | ") + other;
        phrases.append(list[i].words.size() > 1 || !list[i].alternatives.isEmpty()
                           ? QLatin1Char('(') + phrase + QLatin1Char(')')
                           : phrase);
    }
    if (any && phrases.size() < 2)
        return {};
    return phrases.join(any ? QLatin1String(" | ") : QLatin1String(" & "));
}

bool matchCandidates(Database &db, qint64 account, const QString &query, const QStringList &literals,
                     const SearchFilters &filters, int limit, int window, QVector<SearchRanking::Candidate> *out,
                     QString *error)
{
    // Words typed with their symbols ("c++") must appear as typed; the
    // words alone only know "c". Each is a bound value, never part of the SQL.
    QByteArray screenshotFilter;
    QByteArray visitFilter;
    for (qsizetype i = 0; i < literals.size(); ++i) {
        const QByteArray parameter = "?" + QByteArray::number(i + 5);
        screenshotFilter += " AND strpos(lower(coalesce(title, '') || ' ' || coalesce(summary, '') || ' ' || "
                            "coalesce(ocr_text, '') || ' ' || coalesce(urls, '')), "
            + parameter + ") > 0";
        visitFilter += " AND strpos(lower(coalesce(title, '') || ' ' || url), " + parameter + ") > 0";
    }
    // The newest matches first (a walk down the primary key for a common
    // word, the GIN index for a rare one), then the best of them by rank,
    // equal ranks newest first as on SQLite: with more equal matches than
    // the limit, the oldest would otherwise be all a search could reach.
    // Snippets are marked afterwards from the rows' own text (SnippetMarker).
    // The window is the account's own newest matches.
    const int accountIndex = int(literals.size() + 5);
    const QByteArray accountParameter = "?" + QByteArray::number(accountIndex);
    const auto select = [&accountParameter](const char *kind, const char *table, const QByteArray &filter) {
        return "SELECT '" + QByteArray(kind) + "', id FROM (SELECT id, search FROM " + table + " t WHERE account_id = "
            + accountParameter + " AND search @@ to_tsquery('simple', ?1)" + filter
            + " ORDER BY id DESC LIMIT ?4) AS newest, to_tsquery('simple', ?1) AS q "
              "ORDER BY ts_rank(?3::float4[], search, q) DESC, id DESC LIMIT ?2";
    };
    for (const bool isScreenshots : {true, false}) {
        if (!filters.allows(QLatin1String(isScreenshots ? "screenshot" : "visit")))
            continue;
        const SearchFilters::Sql narrowed = filters.sql(isScreenshots, true, accountIndex + 1);
        const QByteArray sql = isScreenshots
            ? select("screenshot", "screenshots", screenshotFilter + narrowed.conditions)
            : select("visit", "visits", visitFilter + narrowed.conditions);
        SqlStatement match(db, sql.constData());
        match.bind(1, query);
        match.bind(2, qint64(limit));
        match.bind(3, QString::fromLatin1(kRankWeights));
        match.bind(4, qint64(window));
        for (qsizetype i = 0; i < literals.size(); ++i)
            match.bind(int(i + 5), literals[i]);
        match.bind(accountIndex, account);
        for (qsizetype i = 0; i < narrowed.values.size(); ++i)
            match.bind(int(accountIndex + 1 + i), narrowed.values[i]);
        while (match.next()) {
            SearchRanking::Candidate c;
            c.kind = match.text(0);
            c.id = match.int64(1);
            out->append(c);
        }
        if (match.failed() || !match.isValid()) {
            *error = db.errorMessage();
            return false;
        }
    }
    return true;
}

} // namespace PostgresSearch
