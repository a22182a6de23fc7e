#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// What the owner's web dashboard reads: the page itself and the JSON behind
// it. Every call opens its own read-only connection, so the dashboard never
// blocks or changes what the upload routes write. A database that cannot be
// read gives an object with an "error" member.
class DashboardApi
{
public:
    explicit DashboardApi(QString databasePath);

    // One self-contained document: styles and script inline, no external
    // assets, with a Content-Security-Policy that allows only those and
    // same-origin requests.
    QByteArray pageHtml() const;

    // Counts, per device and per source, newest screenshots and visits.
    QJsonObject overview() const;

    // Full-text search over OCR text, summaries, topics, titles and URLs,
    // ranked by words and meaning together; quoted words are a phrase. The
    // search clamps limit to 1..ArchiveSearch::kMaxLimit; no caller needs a cap of its own.
    QJsonObject search(const QString &query, int limit) const;

    // One page of the newest screenshots or visits (0: the newest).
    QJsonObject screenshotPage(int pageIndex) const;
    QJsonObject visitPage(int pageIndex) const;

    // One screenshot with its words and nearest memories (ScreenshotDetail).
    QJsonObject screenshot(qint64 id) const;

    // The newest memories projected to two dimensions for the map.
    QJsonObject memoryMap() const;

private:
    QString m_databasePath;
};
