#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class Database;
namespace ArchiveSearch {
struct Request;
}
class Storage;

// What the web dashboard reads: the page itself and the JSON behind it,
// each of one account's archive. Every call opens its own connection (read-only on SQLite), so the
// dashboard never waits for or changes what the upload routes write. A
// database that cannot be reached gives an object with an "error" member and
// "unreachable": true.
class DashboardApi
{
public:
    // Opens a connection for one call; none with *error set when it cannot.
    using Opener = std::function<std::unique_ptr<Database>(QString *error)>;

    // The SQLite archive at this path, never created by reading it.
    explicit DashboardApi(const QString &databasePath);
    // The storage's own database, whichever it is.
    explicit DashboardApi(const Storage &storage);

    // One self-contained document: styles and script inline, no external
    // assets, with a Content-Security-Policy that allows only those and
    // same-origin requests.
    QByteArray pageHtml() const;

    // Counts, per device and per source, newest screenshots and visits.
    QJsonObject overview(qint64 account) const;

    // Full-text search over OCR text, summaries, topics, titles and URLs,
    // ranked by words and meaning together; quoted words are a phrase. The
    // search clamps limit to 1..ArchiveSearch::kMaxLimit; no caller needs a cap of its own.
    QJsonObject search(qint64 account, const QString &query, int limit) const;
    // The same with filters and the other choices of ArchiveSearch::Request.
    QJsonObject search(qint64 account, const ArchiveSearch::Request &request) const;

    // One page of the newest screenshots or visits (0: the newest).
    QJsonObject screenshotPage(qint64 account, int pageIndex) const;
    QJsonObject visitPage(qint64 account, int pageIndex) const;

    // One screenshot with its words, its page's other memories and related
    // ones (ScreenshotDetail).
    QJsonObject screenshot(qint64 account, qint64 id) const;

    // One day of memories (DayView), and how much was kept hour by hour
    // over a span of months (ArchiveCalendar).
    QJsonObject day(qint64 account, const QDateTime &start, const QDateTime &end, int page) const;
    QJsonObject calendar(qint64 account, const QDateTime &from, const QDateTime &to, int shiftMinutes) const;

private:
    static QJsonObject unreachable(const QString &error);
    template<typename F>
    QJsonObject withDatabase(qint64 account, F &&read) const;

    Opener m_open;
};
