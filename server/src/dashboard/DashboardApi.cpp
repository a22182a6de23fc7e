/*
 * Serves each dashboard request on a fresh database connection. The constructors store only a way
 * to open one, and every public call hands its read to withDatabase. withDatabase opens the
 * connection, scopes it to the account and runs the read. It turns opening, scoping or
 * connection-loss failures into an "unreachable" error, and the connection is dropped when the
 * call returns.
 */
#include "dashboard/DashboardApi.h"

#include "dashboard/ArchiveCalendar.h"
#include "dashboard/ArchiveOverview.h"
#include "dashboard/DashboardPage.h"
#include "dashboard/DayView.h"
#include "dashboard/ScreenshotDetail.h"
#include "storage/ArchiveBackend.h"
#include "storage/Storage.h"
#include "storage/db/SqliteDatabase.h"
#include "storage/search/ArchiveSearch.h"
#include "storage/tables/ArchiveTables.h"

DashboardApi::DashboardApi(const QString &databasePath)
    : m_open([databasePath](QString *error) -> std::unique_ptr<Database> {
        // The path is captured by value, so the opener keeps working whatever becomes of the
        // caller's string.
        return SqliteDatabase::open(databasePath, SqliteDatabase::Mode::ReadOnly, error);
    })
{ }

DashboardApi::DashboardApi(const Storage &storage)
    : m_open([&storage](QString *error) { return storage.openReader(error); })
{ }

template<typename F>
QJsonObject DashboardApi::withDatabase(qint64 account, F &&read) const
{
    QString error;
    // Owned for this call only; the unique_ptr releases it on every return path below.
    const std::unique_ptr<Database> database = m_open(&error);
    if (!database)
        return unreachable(QStringLiteral("cannot open the archive: ") + error);
    // Pooled connections keep their setting: each read sets its own.
    if (!ArchiveBackend::tables(*database).scope(*database, account))
        return unreachable(QStringLiteral("cannot read the archive: ") + database->errorMessage());
    // The read sees only the account just scoped; an error it reports inside its own object is
    // passed through unchanged.
    QJsonObject result = read(*database);
    // Lost during the read: what came back is a failure, not an empty archive.
    if (database->connectionLosses() > 0)
        return unreachable(QStringLiteral("the archive's database connection was lost: ") + database->errorMessage());
    return result;
}

QJsonObject DashboardApi::unreachable(const QString &error)
{
    // Both members together let the page tell a database it cannot reach from a read that failed
    // on a reachable one, which carries only "error".
    return QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("unreachable"), true}};
}

QByteArray DashboardApi::pageHtml() const
{
    return DashboardPage::html();
}

QJsonObject DashboardApi::overview(qint64 account) const
{
    // Each call opens its own connection, so one request's several queries share it but two
    // requests never do.
    return withDatabase(account, [&](Database &db) { return ArchiveOverview::run(db, account); });
}

QJsonObject DashboardApi::search(qint64 account, const QString &query, int limit) const
{
    return withDatabase(account, [&](Database &db) { return ArchiveSearch::run(db, account, query, limit); });
}

QJsonObject DashboardApi::search(qint64 account, const ArchiveSearch::Request &request) const
{
    return withDatabase(account, [&](Database &db) { return ArchiveSearch::run(db, account, request); });
}

QJsonObject DashboardApi::screenshotPage(qint64 account, int pageIndex) const
{
    return withDatabase(account, [&](Database &db) { return ArchiveOverview::screenshotPage(db, account, pageIndex); });
}

QJsonObject DashboardApi::visitPage(qint64 account, int pageIndex) const
{
    return withDatabase(account, [&](Database &db) { return ArchiveOverview::visitPage(db, account, pageIndex); });
}

QJsonObject DashboardApi::screenshot(qint64 account, qint64 id) const
{
    return withDatabase(account, [&](Database &db) { return ScreenshotDetail::run(db, account, id); });
}

QJsonObject DashboardApi::day(qint64 account, const QDateTime &start, const QDateTime &end, int page) const
{
    return withDatabase(account, [&](Database &db) { return DayView::run(db, account, start, end, page); });
}

QJsonObject DashboardApi::calendar(qint64 account, const QDateTime &from, const QDateTime &to, int shiftMinutes) const
{
    return withDatabase(account,
                        [&](Database &db) { return ArchiveCalendar::run(db, account, from, to, shiftMinutes); });
}
