#include "dashboard/ScreenshotDetail.h"

#include "dashboard/MemoryMap.h"
#include "storage/db/Database.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace ScreenshotDetail {
namespace {

QJsonValue textOrNull(const SqlStatement &row, int column)
{
    return row.isNull(column) ? QJsonValue() : QJsonValue(row.text(column));
}

QJsonArray jsonArray(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).array();
}

} // namespace

QJsonObject run(Database &db, qint64 account, qint64 id)
{
    SqlStatement row(db, R"SQL(
        SELECT id, title, summary, ocr_text, topics, urls, source_app, source_device, taken_at, uploaded_at, width,
               height
        FROM screenshots WHERE id = ?1 AND account_id = ?2)SQL");
    row.bind(1, id);
    row.bind(2, account);
    if (!row.next()) {
        const bool failed = !row.isValid() || row.failed();
        return {{QStringLiteral("error"),
                 failed ? QStringLiteral("cannot read the archive: ") + db.errorMessage()
                        : QStringLiteral("no such screenshot")},
                {QStringLiteral("missing"), !failed}};
    }
    return QJsonObject{
        {QStringLiteral("id"), row.int64(0)},
        {QStringLiteral("title"), textOrNull(row, 1)},
        {QStringLiteral("summary"), textOrNull(row, 2)},
        {QStringLiteral("text"), textOrNull(row, 3)},
        {QStringLiteral("topics"), jsonArray(row.text(4))},
        {QStringLiteral("urls"), jsonArray(row.text(5))},
        {QStringLiteral("source_app"), textOrNull(row, 6)},
        {QStringLiteral("source_device"), textOrNull(row, 7)},
        {QStringLiteral("taken_at"), textOrNull(row, 8)},
        {QStringLiteral("uploaded_at"), row.text(9)},
        {QStringLiteral("width"), row.int64(10)},
        {QStringLiteral("height"), row.int64(11)},
        {QStringLiteral("neighbours"), MemoryMap::neighbours(db, account, QStringLiteral("screenshot"), id, kNeighbours)},
    };
}

} // namespace ScreenshotDetail
