#include "dashboard/DashboardApi.h"

#include "dashboard/ArchiveOverview.h"
#include "dashboard/DashboardPage.h"
#include "dashboard/MemoryMap.h"
#include "dashboard/ScreenshotDetail.h"
#include "storage/Storage.h"
#include "storage/db/SqliteDatabase.h"
#include "storage/search/ArchiveSearch.h"

DashboardApi::DashboardApi(const QString &databasePath)
    : m_open([databasePath](QString *error) -> std::unique_ptr<Database> {
        return SqliteDatabase::open(databasePath, SqliteDatabase::Mode::ReadOnly, error);
    })
{ }

DashboardApi::DashboardApi(const Storage &storage)
    : m_open([&storage](QString *error) { return storage.openReader(error); })
{ }

template<typename F>
QJsonObject DashboardApi::withDatabase(F &&read) const
{
    QString error;
    const std::unique_ptr<Database> database = m_open(&error);
    if (!database)
        return unreachable(QStringLiteral("cannot open the archive: ") + error);
    QJsonObject result = read(*database);
    // Lost during the read: what came back is a failure, not an empty archive.
    if (database->connectionLosses() > 0)
        return unreachable(QStringLiteral("the archive's database connection was lost: ") + database->errorMessage());
    return result;
}

QJsonObject DashboardApi::unreachable(const QString &error)
{
    return QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("unreachable"), true}};
}

QByteArray DashboardApi::pageHtml() const
{
    return DashboardPage::html();
}

QJsonObject DashboardApi::overview() const
{
    return withDatabase([](Database &db) { return ArchiveOverview::run(db); });
}

QJsonObject DashboardApi::search(const QString &query, int limit) const
{
    return withDatabase([&](Database &db) { return ArchiveSearch::run(db, query, limit); });
}

QJsonObject DashboardApi::screenshotPage(int pageIndex) const
{
    return withDatabase([&](Database &db) { return ArchiveOverview::screenshotPage(db, pageIndex); });
}

QJsonObject DashboardApi::visitPage(int pageIndex) const
{
    return withDatabase([&](Database &db) { return ArchiveOverview::visitPage(db, pageIndex); });
}

QJsonObject DashboardApi::screenshot(qint64 id) const
{
    return withDatabase([&](Database &db) { return ScreenshotDetail::run(db, id); });
}

QJsonObject DashboardApi::memoryMap() const
{
    return withDatabase([](Database &db) { return MemoryMap::run(db); });
}

std::optional<QString> DashboardApi::memoryMapSignature() const
{
    QString error;
    const std::unique_ptr<Database> database = m_open(&error);
    if (!database)
        return std::nullopt;
    const std::optional<QString> signature = MemoryMap::signature(*database);
    if (database->connectionLosses() > 0)
        return std::nullopt;
    return signature;
}
