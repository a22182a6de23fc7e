/*
 * Builds the map of an account's newest screenshots and visits. loadItems reads up to kMaxPoints
 * rows from each table, makes a placing text for each from its title, address words and topics,
 * embeds that text, and drops items whose vector is all zero. run keeps the newest kMaxPoints of
 * both kinds, projects the vectors to the plane, groups the points with k-means, labels each group
 * with its telling word, spreads dots that coincide, and writes the JSON. neighbours ranks the
 * same loaded items by cosine similarity to one of them. signature reduces the tables to counts,
 * largest ids and the newest visit, so that a cache can tell when run would answer differently.
 */
#include "dashboard/MemoryMap.h"

#include "analysis/Embedding.h"
#include "analysis/TextWords.h"
#include "dashboard/Projection.h"
#include "storage/db/Database.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QVector>
#include <algorithm>
#include <cmath>

namespace MemoryMap {
namespace {

struct Item
{
    QString kind;
    qint64 id = 0;
    QString label;
    QString date;
    QString source;
    QString url;
    QString text; // what places it: title, host, telling words
    // Empty until loadItems embeds text.
    QVector<float> embedding;
};

// A ten-thousandth of the map is far below a screen pixel; the full
// precision of a double only made the map's answer larger.
double rounded(double value)
{
    // For example, 0.123456 becomes 1234.56, rounds to 1235, and comes back as 0.1235.
    return std::round(value * 10000.0) / 10000.0;
}

bool isZero(const QVector<float> &v)
{
    // An all-zero vector has no direction to compare or place, so loadItems drops such items.
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

QString shorten(const QString &text)
{
    const QString flat = text.simplified();
    // With kLabelLength 90, a 100-character text keeps 89 characters plus the ellipsis, which is
    // 90 in all.
    return flat.size() <= kLabelLength ? flat : flat.left(kLabelLength - 1) + QChar(0x2026);
}

QStringList jsonStrings(const QString &text)
{
    QStringList list;
    // Text that is not a JSON array gives an empty list, and values that are not strings become
    // empty strings.
    for (const auto &value : QJsonDocument::fromJson(text.toUtf8()).array())
        list.append(value.toString());
    return list;
}

// "https://www.docs.python.org/3/tutorial/" -> "docs.python.org 3 tutorial":
// the host says which site, the path's words which page.
QString addressWords(const QString &url)
{
    // fromUserInput also accepts addresses typed without a scheme.
    const QUrl parsed = QUrl::fromUserInput(url);
    QString host = parsed.host().toLower();
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    return host + QLatin1Char(' ') + parsed.path().replace(QLatin1Char('/'), QLatin1Char(' '));
}

// Two dimensional k-means, started deterministically from points far apart.
QVector<int> clusters(const QVector<QPointF> &points, int k, QVector<QPointF> *centres)
{
    // With no points or k <= 0, every point is in cluster 0 and centres is left untouched. run
    // passes 0 for fewer than six items.
    QVector<int> assignment(points.size(), 0);
    if (points.isEmpty() || k <= 0)
        return assignment;
    centres->clear();
    centres->append(points.first());
    // Farthest-first seeding: each new centre is the point whose nearest existing centre is
    // farthest away. For (0,0), (1,0) and (0.5,0), the second centre is (1,0).
    while (centres->size() < k) {
        qsizetype farthest = 0;
        double best = -1;
        for (qsizetype i = 0; i < points.size(); ++i) {
            // Larger than any distance in the unit square.
            double nearest = 1e9;
            for (const QPointF &c : std::as_const(*centres))
                nearest = std::min(nearest, std::hypot(points[i].x() - c.x(), points[i].y() - c.y()));
            if (nearest > best) {
                best = nearest;
                farthest = i;
            }
        }
        // Every point already sits on a centre, so fewer than k clusters are returned.
        if (best <= 0)
            break;
        centres->append(points[farthest]);
    }
    // A fixed 20 rounds, with no test for convergence.
    for (int round = 0; round < 20; ++round) {
        for (qsizetype i = 0; i < points.size(); ++i) {
            double nearest = 1e9;
            for (qsizetype c = 0; c < centres->size(); ++c) {
                const double d = std::hypot(points[i].x() - (*centres)[c].x(), points[i].y() - (*centres)[c].y());
                if (d < nearest) {
                    nearest = d;
                    // The strict comparison gives a tie to the lower-numbered centre.
                    assignment[i] = int(c);
                }
            }
        }
        QVector<QPointF> sums(centres->size());
        QVector<int> counts(centres->size(), 0);
        for (qsizetype i = 0; i < points.size(); ++i) {
            sums[assignment[i]] += points[i];
            ++counts[assignment[i]];
        }
        for (qsizetype c = 0; c < centres->size(); ++c) {
            // A centre that lost all its points stays where it was.
            if (counts[c] > 0)
                (*centres)[c] = sums[c] / counts[c];
        }
    }
    return assignment;
}

// The word that tells a cluster from the rest: frequent inside it, rare
// outside it.
QString tellingWord(const QVector<Item> &items, const QVector<int> &assignment, int cluster,
                    const QHash<QString, int> &everywhere)
{
    // Counts, for each word, the members of the cluster that contain it, once per item.
    QHash<QString, int> inside;
    int members = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (assignment[i] != cluster)
            continue;
        ++members;
        QStringList words = TextWords::words(items[i].text);
        words.removeDuplicates();
        for (const QString &word : std::as_const(words)) {
            if (TextWords::isInformative(word) && !TextWords::isGeneric(word))
                ++inside[word];
        }
    }
    QString best;
    double bestScore = 0;
    for (auto it = inside.cbegin(); it != inside.cend(); ++it) {
        // In a cluster of several items, a word found in only one of them is not telling.
        if (it.value() < 2 && members > 1)
            continue;
        // Words missing from everywhere count as found once. A word in 5 of the cluster's items
        // and 6 overall scores 5/6 * log1p(5) ≈ 1.49, while one in 5 here but 50 overall scores
        // about 0.18.
        const double score = double(it.value()) / everywhere.value(it.key(), 1) * std::log1p(it.value());
        // Equal scores go to the alphabetically first word, so the label does not depend on the
        // hash's order.
        if (score > bestScore || (score == bestScore && it.key() < best)) {
            bestScore = score;
            best = it.key();
        }
    }
    // Empty when no word qualifies, and run then leaves the cluster out.
    return best;
}

// Dots on the same spot (the same page seen twice, identical text) are set
// around it on a small circle, in their given order.
void spreadOverlaps(QVector<QPointF> *plane)
{
    // Points overlap when they fall in the same grid cell kMinSeparation wide; points in
    // neighbouring cells are left as they are.
    const double cell = kMinSeparation;
    QHash<QPair<qint64, qint64>, QVector<qsizetype>> cells;
    for (qsizetype i = 0; i < plane->size(); ++i)
        cells[{qint64(std::floor((*plane)[i].x() / cell)), qint64(std::floor((*plane)[i].y() / cell))}].append(i);
    for (const auto &members : std::as_const(cells)) {
        if (members.size() < 2)
            continue;
        QPointF centre;
        for (qsizetype i : members)
            centre += (*plane)[i];
        centre /= double(members.size());
        // For three points: 0.012 * (0.6 + 0.36) = 0.01152.
        const double radius = cell * (0.6 + 0.12 * double(members.size()));
        for (qsizetype n = 0; n < members.size(); ++n) {
            // The members are spaced evenly around the circle, starting at angle 0, and clamped to
            // stay in the unit square.
            const double angle = 2 * M_PI * double(n) / double(members.size());
            (*plane)[members[n]] = QPointF(std::clamp(centre.x() + radius * std::cos(angle), 0.0, 1.0),
                                           std::clamp(centre.y() + radius * std::sin(angle), 0.0, 1.0));
        }
    }
}

// The newest screenshots and visits, each with its placing text and vector.
QVector<Item> loadItems(Database &db, qint64 account, bool *failed)
{
    // Up to the limit from each table, then the newest of both together.
    QVector<Item> items;
    // ?1 is the limit and ?2 the account. An empty title falls back to the summary, and a missing
    // taken_at falls back to uploaded_at.
    SqlStatement screenshots(db, R"SQL(
        SELECT id, coalesce(nullif(title, ''), summary), coalesce(taken_at, uploaded_at) AS at, source_app, urls,
               topics, ocr_text
        FROM screenshots WHERE account_id = ?2 ORDER BY at DESC, id DESC LIMIT ?1)SQL");
    // The limit applies to each table, so up to twice kMaxPoints items are loaded before run trims
    // them.
    screenshots.bind(1, qint64(kMaxPoints));
    screenshots.bind(2, account);
    while (screenshots.next()) {
        // urls is a JSON array, and its first address becomes the item's url.
        const QStringList urls = jsonStrings(screenshots.text(4));
        QString text = screenshots.text(1);
        for (const QString &url : urls)
            text += QLatin1Char(' ') + addressWords(url);
        // The topics, also a JSON array, are added to the placing text.
        text += QLatin1Char(' ') + jsonStrings(screenshots.text(5)).join(QLatin1Char(' '));
        Item item{QStringLiteral("screenshot"),
                  screenshots.int64(0),
                  shorten(screenshots.text(1)),
                  screenshots.text(2),
                  screenshots.text(3),
                  urls.value(0),
                  text,
                  {}};
        // With neither title nor summary, the label comes from the OCR text, which does not take
        // part in placing the item.
        if (item.label.isEmpty())
            item.label = shorten(screenshots.text(6));
        items.append(item);
    }
    SqlStatement visits(db, R"SQL(
        SELECT id, title, url, last_visit_at, browser
        FROM visits WHERE account_id = ?2 ORDER BY last_visit_at DESC, id DESC LIMIT ?1)SQL");
    visits.bind(1, qint64(kMaxPoints));
    visits.bind(2, account);
    while (visits.next()) {
        const QString title = visits.text(1);
        const QString url = visits.text(2);
        // An untitled visit is labelled by its address.
        items.append(Item{QStringLiteral("visit"),
                          visits.int64(0),
                          shorten(title.isEmpty() ? url : title),
                          visits.text(3),
                          visits.text(4),
                          url,
                          title + QLatin1Char(' ') + addressWords(url),
                          {}});
    }
    *failed = !screenshots.isValid() || screenshots.failed() || !visits.isValid() || visits.failed();
    // Every item is embedded before any is dropped, and failed is reported without discarding the
    // rows that were read.
    for (Item &item : items)
        item.embedding = embedText(item.text);
    items.removeIf([](const Item &item) { return isZero(item.embedding); });
    return items;
}

} // namespace

QJsonArray neighbours(Database &db, qint64 account, const QString &kind, qint64 id, int count)
{
    bool failed = false;
    const QVector<Item> items = loadItems(db, account, &failed);
    // Matched by kind and id together, since screenshots and visits are numbered in separate
    // tables.
    const auto self = std::find_if(items.cbegin(), items.cend(),
                                   [&](const Item &item) { return item.kind == kind && item.id == id; });
    QJsonArray answer;
    if (self == items.cend())
        return answer;
    // Ranks every loaded item, including ones that run trims to kMaxPoints, so a neighbour may not
    // be on the map.
    QVector<QPair<float, qsizetype>> ranked;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.cbegin() + i != self)
            ranked.append({cosineSimilarity(self->embedding, items[i].embedding), i});
    }
    // A stable sort keeps the load order among equal similarities: screenshots newest first, then
    // visits.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[similarity, index] : std::as_const(ranked)) {
        // Stops at count (a count of 0 gives an empty answer) or at the first similarity that is
        // not positive, so unrelated items are never listed.
        if (answer.size() == count || similarity <= 0)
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

std::optional<QString> signature(Database &db, qint64 account)
{
    // Counts see removals, the largest ids additions, the newest visit a
    // page visited again; each is one index lookup or count.
    SqlStatement state(db, R"SQL(
        SELECT (SELECT count(*) FROM screenshots WHERE account_id = ?1),
               (SELECT coalesce(max(id), 0) FROM screenshots WHERE account_id = ?1),
               (SELECT count(*) FROM visits WHERE account_id = ?1),
               (SELECT coalesce(max(id), 0) FROM visits WHERE account_id = ?1),
               (SELECT coalesce(max(last_visit_at), '') FROM visits WHERE account_id = ?1))SQL");
    state.bind(1, account);
    // No row, as when the statement fails, means no signature.
    if (!state.next())
        return std::nullopt;
    // Five values joined by slashes, so a change in any one of them changes the text.
    return QStringLiteral("%1/%2/%3/%4/%5")
        .arg(state.int64(0))
        .arg(state.int64(1))
        .arg(state.int64(2))
        .arg(state.int64(3))
        .arg(state.text(4));
}

QJsonObject run(Database &db, qint64 account)
{
    bool failed = false;
    QVector<Item> items = loadItems(db, account, &failed);
    // ISO 8601 UTC text sorts as time does.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.date > b.date; });
    if (items.size() > kMaxPoints)
        items.resize(kMaxPoints);

    QVector<QVector<float>> vectors;
    vectors.reserve(items.size());
    for (const Item &item : std::as_const(items))
        vectors.append(item.embedding);
    QVector<QPointF> plane = Projection::toPlane(vectors);

    // 300 items give sqrt(100) = 10, clamped to 6; 27 items give 3; 6 items give round(1.41) = 1.
    const int k = std::clamp(int(std::lround(std::sqrt(double(items.size()) / 3.0))), 1, kMaxClusters);
    QVector<QPointF> centres;
    // With fewer than six items there is no clustering: centres stays empty, and no cluster is
    // listed.
    const QVector<int> assignment = clusters(plane, items.size() >= 6 ? k : 0, &centres);
    // Counts the items containing each word, unfiltered, as the denominator of tellingWord's
    // score.
    QHash<QString, int> everywhere;
    for (const Item &item : std::as_const(items)) {
        QStringList words = TextWords::words(item.text);
        words.removeDuplicates();
        for (const QString &word : std::as_const(words))
            ++everywhere[word];
    }
    QJsonArray clusterArray;
    for (qsizetype c = 0; c < centres.size() && items.size() >= 6; ++c) {
        const int size = int(std::count(assignment.begin(), assignment.end(), int(c)));
        const QString label = tellingWord(items, assignment, int(c), everywhere);
        // Clusters of one item, or without a telling word, get no label, but their points are
        // still shown.
        if (size < 2 || label.isEmpty())
            continue;
        clusterArray.append(QJsonObject{{QStringLiteral("x"), rounded(centres[c].x())},
                                        {QStringLiteral("y"), rounded(centres[c].y())},
                                        {QStringLiteral("label"), label},
                                        {QStringLiteral("size"), size}});
    }
    // Spread after clustering, so the centres come from the positions before any dot moved.
    spreadOverlaps(&plane);

    QJsonArray points;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item &item = items[i];
        points.append(QJsonObject{
            {QStringLiteral("kind"), item.kind},
            {QStringLiteral("id"), item.id},
            {QStringLiteral("label"), item.label},
            {QStringLiteral("date"), item.date},
            {QStringLiteral("source"), item.source},
            {QStringLiteral("url"), item.url},
            {QStringLiteral("x"), rounded(plane[i].x())},
            {QStringLiteral("y"), rounded(plane[i].y())},
        });
    }
    QJsonObject answer{{QStringLiteral("points"), points},
                       {QStringLiteral("clusters"), clusterArray},
                       {QStringLiteral("count"), points.size()}};
    // The error goes with whatever points were read, and MapCache treats a map carrying "error" as
    // a failure.
    if (failed)
        answer.insert(QStringLiteral("error"), QStringLiteral("cannot read the archive: ") + db.errorMessage());
    return answer;
}

} // namespace MemoryMap
