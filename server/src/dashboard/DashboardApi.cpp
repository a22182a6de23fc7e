#include "dashboard/DashboardApi.h"

#include "dashboard/ArchiveOverview.h"
#include "dashboard/DashboardPage.h"
#include "dashboard/MemoryMap.h"
#include "dashboard/ReadOnlyDatabase.h"
#include "dashboard/ScreenshotDetail.h"
#include "storage/search/ArchiveSearch.h"

namespace {

QJsonObject unreadable(const ReadOnlyDatabase &database)
{
    return QJsonObject{{QStringLiteral("error"), QStringLiteral("cannot open the archive: ") + database.error()}};
}

} // namespace

DashboardApi::DashboardApi(QString databasePath)
    : m_databasePath(std::move(databasePath))
{ }

QByteArray DashboardApi::pageHtml() const
{
    return DashboardPage::html();
}

QJsonObject DashboardApi::overview() const
{
    const ReadOnlyDatabase database(m_databasePath);
    return database.handle() ? ArchiveOverview::run(database.handle()) : unreadable(database);
}

QJsonObject DashboardApi::search(const QString &query, int limit) const
{
    const ReadOnlyDatabase database(m_databasePath);
    return database.handle() ? ArchiveSearch::run(database.handle(), query, limit) : unreadable(database);
}

QJsonObject DashboardApi::screenshotPage(int pageIndex) const
{
    const ReadOnlyDatabase database(m_databasePath);
    return database.handle() ? ArchiveOverview::screenshotPage(database.handle(), pageIndex) : unreadable(database);
}

QJsonObject DashboardApi::visitPage(int pageIndex) const
{
    const ReadOnlyDatabase database(m_databasePath);
    return database.handle() ? ArchiveOverview::visitPage(database.handle(), pageIndex) : unreadable(database);
}

QJsonObject DashboardApi::screenshot(qint64 id) const
{
    const ReadOnlyDatabase database(m_databasePath);
    return database.handle() ? ScreenshotDetail::run(database.handle(), id) : unreadable(database);
}

QJsonObject DashboardApi::memoryMap() const
{
    const ReadOnlyDatabase database(m_databasePath);
    return database.handle() ? MemoryMap::run(database.handle()) : unreadable(database);
}
