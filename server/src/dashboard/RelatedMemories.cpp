/*
 * Finds memories whose text resembles one screenshot's. loadItems reads an account's newest
 * screenshots and visits, builds one text per memory and embeds it with embedText. of then locates
 * the requested screenshot among those items and ranks every other item by cosineSimilarity to it.
 * Items whose embedding is all zeros are dropped before ranking. A screenshot without usable words
 * therefore cannot find itself and gets an empty answer, as does one older than the newest
 * kMaxCandidates screenshots.
 */
#include "dashboard/RelatedMemories.h"

#include "analysis/Embedding.h"
#include "storage/db/Database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QVector>
#include <algorithm>

namespace RelatedMemories {
namespace {

// One candidate memory: kind is "screenshot" or "visit", and every field except embedding is
// copied into the answer; embedding is only compared.
struct Item
{
    QString kind;
    qint64 id = 0;
    QString label;
    QString date;
    QString url;
    QVector<float> embedding;
};

QString shorten(const QString &text)
{
    const QString flat = text.simplified();
    // Example: a 100-character text keeps its first 89 characters plus an ellipsis, exactly
    // kLabelLength characters in all.
    return flat.size() <= kLabelLength ? flat : flat.left(kLabelLength - 1) + QChar(0x2026);
}

QStringList jsonStrings(const QString &text)
{
    QStringList list;
    // Text that is not a JSON array yields an empty list.
    for (const auto &value : QJsonDocument::fromJson(text.toUtf8()).array())
        list.append(value.toString());
    return list;
}

// "https://www.docs.python.org/3/tutorial/" -> "docs.python.org 3 tutorial":
// the host says which site, the path's words which page.
QString addressWords(const QString &url)
{
    const QUrl parsed = QUrl::fromUserInput(url);
    QString host = parsed.host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    return host + QLatin1Char(' ') + parsed.path().replace(QLatin1Char('/'), QLatin1Char(' '));
}

bool isZero(const QVector<float> &v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

QVector<Item> loadItems(Database &db, qint64 account)
{
    QVector<Item> items;
    SqlStatement screenshots(db, R"SQL(
        SELECT id, coalesce(nullif(title, ''), summary), coalesce(taken_at, uploaded_at) AS at, urls, topics, ocr_text
        FROM screenshots WHERE account_id = ?2 ORDER BY at DESC, id DESC LIMIT ?1)SQL");
    // ?1 is the row limit and ?2 the account, matching the numbered placeholders in the query.
    screenshots.bind(1, qint64(kMaxCandidates));
    screenshots.bind(2, account);
    while (screenshots.next()) {
        const QStringList urls = jsonStrings(screenshots.text(3));
        QString text = screenshots.text(1);
        for (const QString &url : urls)
            text += QLatin1Char(' ') + addressWords(url);
        text += QLatin1Char(' ') + jsonStrings(screenshots.text(4)).join(QLatin1Char(' '));
        QString label = shorten(screenshots.text(1));
        // A screenshot with neither title nor summary is labelled by its OCR text instead.
        if (label.isEmpty())
            label = shorten(screenshots.text(5));
        // The first address read on the screenshot becomes its url; value(0) gives an empty string
        // when none was read.
        items.append(Item{QStringLiteral("screenshot"), screenshots.int64(0), label, screenshots.text(2), urls.value(0),
                          embedText(text)});
    }
    SqlStatement visits(db, R"SQL(
        SELECT id, title, url, last_visit_at
        FROM visits WHERE account_id = ?2 ORDER BY last_visit_at DESC, id DESC LIMIT ?1)SQL");
    visits.bind(1, qint64(kMaxCandidates));
    visits.bind(2, account);
    while (visits.next()) {
        const QString title = visits.text(1);
        const QString url = visits.text(2);
        items.append(Item{QStringLiteral("visit"), visits.int64(0), shorten(title.isEmpty() ? url : title),
                          visits.text(3), url, embedText(title + QLatin1Char(' ') + addressWords(url))});
    }
    items.removeIf([](const Item &item) { return isZero(item.embedding); });
    return items;
}

} // namespace

QJsonArray of(Database &db, qint64 account, qint64 id, int count, const QSet<QString> &skip)
{
    const QVector<Item> items = loadItems(db, account);
    const auto self = std::find_if(items.cbegin(), items.cend(), [&](const Item &item) {
        return item.kind == QLatin1String("screenshot") && item.id == id;
    });
    QJsonArray answer;
    if (self == items.cend())
        return answer;
    QVector<QPair<float, qsizetype>> ranked;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // skip holds keys of the form kind:id, built here from the same two fields.
        if (items.cbegin() + i == self || skip.contains(items[i].kind + QLatin1Char(':') + QString::number(items[i].id)))
            continue;
        const float similarity = cosineSimilarity(self->embedding, items[i].embedding);
        if (similarity >= kMinSimilarity)
            ranked.append({similarity, i});
    }
    // stable_sort keeps equally similar items in load order: screenshots before visits, newest
    // first within each kind.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[similarity, index] : std::as_const(ranked)) {
        // A count of 0 yields an empty answer.
        if (answer.size() == count)
            break;
        const Item &item = items[index];
        answer.append(QJsonObject{{QStringLiteral("kind"), item.kind},
                                  {QStringLiteral("id"), item.id},
                                  {QStringLiteral("label"), item.label},
                                  {QStringLiteral("url"), item.url},
                                  {QStringLiteral("date"), item.date},
                                  {QStringLiteral("similarity"), double(similarity)}});
    }
    return answer;
}

} // namespace RelatedMemories
