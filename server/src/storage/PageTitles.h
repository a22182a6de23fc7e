#pragma once

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

class Database;

// The title a browser gave a page, for the addresses read on a screenshot:
// the page's own name, better than any line the OCR picked. It comes from
// one account's visits, so it belongs on that account's screenshot row and
// never in the analysis, which accounts share by image content.
class PageTitles
{
public:
    // How many of the newest visits of a site are looked through.
    static constexpr int kVisitsPerSite = 5000;

    // The newest titled visit of the same page (PageKey) as one of urls, in
    // their order; none when the account has none.
    std::optional<QString> of(Database &db, qint64 account, const QStringList &urls);

    // A LIKE pattern (ESCAPE '!') for addresses that contain host, the same
    // on both databases.
    static QString hostPattern(const QString &host);

private:
    // Per account and host: page key -> title, read once.
    QHash<QPair<qint64, QString>, QHash<QString, QString>> m_sites;
};
