#include "dashboard/MemoryMap.h"

#include "dashboard/Projection.h"
#include "dashboard/StoredEmbedding.h"
#include "core/common/SqliteStatement.h"

#include <QJsonArray>
#include <QVector>
#include <algorithm>
#include <sqlite3.h>

namespace MemoryMap {
namespace {

struct Item
{
    QString kind;
    qint64 id = 0;
    QString label;
    QString date;
    QString source;
    QVector<float> embedding;
};

bool isZero(const QVector<float> &v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

QString shorten(const QString &text)
{
    const QString flat = text.simplified();
    return flat.size() <= kLabelLength ? flat : flat.left(kLabelLength - 1) + QChar(0x2026);
}

} // namespace

QJsonObject run(sqlite3 *db)
{
    // Up to the limit from each table, then the newest of both together.
    QVector<Item> items;
    SqliteStatement screenshots(db, R"SQL(
        SELECT id, summary, coalesce(taken_at, uploaded_at) AS at, source_app, embedding, ocr_text
        FROM screenshots ORDER BY at DESC, id DESC LIMIT ?1)SQL");
    screenshots.bind(1, qint64(kMaxPoints));
    while (screenshots.next()) {
        Item item{QStringLiteral("screenshot"), screenshots.int64(0),
                  shorten(screenshots.text(1)), screenshots.text(2),
                  screenshots.text(3),          storedEmbedding(screenshots.blob(4), screenshots.text(5))};
        if (item.label.isEmpty())
            item.label = shorten(screenshots.text(5));
        items.append(item);
    }
    SqliteStatement visits(db, R"SQL(
        SELECT id, title, url, last_visit_at, browser, embedding
        FROM visits ORDER BY last_visit_at DESC, id DESC LIMIT ?1)SQL");
    visits.bind(1, qint64(kMaxPoints));
    while (visits.next()) {
        const QString title = visits.text(1);
        const QString url = visits.text(2);
        items.append(Item{QStringLiteral("visit"), visits.int64(0), shorten(title.isEmpty() ? url : title),
                          visits.text(3), visits.text(4),
                          storedEmbedding(visits.blob(5), title + QLatin1Char(' ') + url)});
    }
    const bool failed = !screenshots.isValid() || screenshots.failed() || !visits.isValid() || visits.failed();

    items.removeIf([](const Item &item) { return isZero(item.embedding); });
    // ISO 8601 UTC text sorts as time does.
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.date > b.date; });
    if (items.size() > kMaxPoints)
        items.resize(kMaxPoints);

    QVector<QVector<float>> vectors;
    vectors.reserve(items.size());
    for (const Item &item : std::as_const(items))
        vectors.append(item.embedding);
    const QVector<QPointF> plane = Projection::toPlane(vectors);

    QJsonArray points;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item &item = items[i];
        points.append(QJsonObject{
            {QStringLiteral("kind"), item.kind},
            {QStringLiteral("id"), item.id},
            {QStringLiteral("label"), item.label},
            {QStringLiteral("date"), item.date},
            {QStringLiteral("source"), item.source},
            {QStringLiteral("x"), plane[i].x()},
            {QStringLiteral("y"), plane[i].y()},
        });
    }
    QJsonObject answer{{QStringLiteral("points"), points}, {QStringLiteral("count"), points.size()}};
    if (failed)
        answer.insert(QStringLiteral("error"),
                      QStringLiteral("cannot read the archive: ") + QString::fromUtf8(sqlite3_errmsg(db)));
    return answer;
}

} // namespace MemoryMap
