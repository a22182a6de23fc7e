#include "storage/search/PostgresSearch.h"

#include "storage/db/Database.h"
#include "storage/search/FtsQuery.h"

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

QString tsquery(const QString &userQuery, bool any)
{
    QStringList phrases;
    const QList<FtsQuery::Phrase> list = FtsQuery::phraseWords(userQuery);
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].words.isEmpty())
            continue;
        QString phrase = list[i].words.join(QLatin1String(" <-> "));
        if (list[i].prefix)
            phrase += QLatin1String(":*");
        phrases.append(list[i].words.size() > 1 ? QLatin1Char('(') + phrase + QLatin1Char(')') : phrase);
    }
    if (any && phrases.size() < 2)
        return {};
    return phrases.join(any ? QLatin1String(" | ") : QLatin1String(" & "));
}

bool matchCandidates(Database &db, qint64 account, const QString &query, const QStringList &literals, int limit,
                     int window, QVector<SearchRanking::Candidate> *out, QString *error)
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
    const QByteArray accountParameter = "?" + QByteArray::number(literals.size() + 5);
    const auto select = [&accountParameter](const char *kind, const char *table, const QByteArray &filter) {
        return "SELECT '" + QByteArray(kind) + "', id FROM (SELECT id, search FROM " + table + " WHERE account_id = "
            + accountParameter + " AND search @@ to_tsquery('simple', ?1)" + filter
            + " ORDER BY id DESC LIMIT ?4) AS newest, to_tsquery('simple', ?1) AS q "
              "ORDER BY ts_rank(?3::float4[], search, q) DESC, id DESC LIMIT ?2";
    };
    const QByteArray screenshots = select("screenshot", "screenshots", screenshotFilter);
    const QByteArray visits = select("visit", "visits", visitFilter);
    for (const QByteArray &sql : {screenshots, visits}) {
        SqlStatement match(db, sql.constData());
        match.bind(1, query);
        match.bind(2, qint64(limit));
        match.bind(3, QString::fromLatin1(kRankWeights));
        match.bind(4, qint64(window));
        for (qsizetype i = 0; i < literals.size(); ++i)
            match.bind(int(i + 5), literals[i]);
        match.bind(int(literals.size() + 5), account);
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
