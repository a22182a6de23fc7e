/*
 * Finds the browser's title for a screenshot's addresses from one account's visits, caching the
 * results per account and host. of() reduces each address to its page key and host. It reads up to
 * kVisitsPerSite titled visits of that host once, then answers from the cached map of page key to
 * newest title.
 */
#include "storage/PageTitles.h"

#include "storage/db/Database.h"
#include "storage/search/PageKey.h"

#include <QUrl>

QString PageTitles::hostPattern(const QString &host)
{
    QString escaped = host;
    // The escape character is doubled first, so the escapes added after it are not doubled again:
    // "a_b.example" gives "%a!_b.example%".
    escaped.replace(QLatin1Char('!'), QLatin1String("!!"))
        .replace(QLatin1Char('%'), QLatin1String("!%"))
        .replace(QLatin1Char('_'), QLatin1String("!_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

std::optional<QString> PageTitles::of(Database &db, qint64 account, const QStringList &urls)
{
    for (const QString &url : urls) {
        const QString key = PageKey::of(url);
        const QString host = QUrl(key).host();
        if (host.isEmpty())
            continue;
        const QPair<qint64, QString> site{account, host};
        auto it = m_sites.find(site);
        if (it == m_sites.end()) {
            QHash<QString, QString> titles;
            // The host narrows the rows in the database; the page key decides.
            SqlStatement visits(db, R"SQL(
                SELECT url, title FROM visits
                WHERE account_id = ?1 AND lower(url) LIKE ?2 ESCAPE '!' AND title IS NOT NULL AND title != ''
                ORDER BY last_visit_at DESC, id DESC LIMIT ?3)SQL");
            visits.bind(1, account);
            visits.bind(2, hostPattern(host));
            visits.bind(3, qint64(kVisitsPerSite));
            // Rows come newest first, so the first title seen for a page key is its newest, and
            // later ones are skipped.
            while (visits.next()) {
                const QString visited = PageKey::of(visits.text(0));
                if (!titles.contains(visited))
                    titles.insert(visited, visits.text(1).simplified());
            }
            // An empty map is cached too, so a host with no titled visits is not queried again.
            it = m_sites.insert(site, titles);
        }
        const QString title = it->value(key);
        if (!title.isEmpty())
            return title;
    }
    return std::nullopt;
}
