#include "storage/tables/VisitTable.h"

#include "analysis/Embedding.h"
#include "core/common/IsoDate.h"
#include "storage/db/Database.h"
#include "storage/tables/IdList.h"
#include "storage/tables/RowPages.h"

#include <QDateTime>
#include <algorithm>
#include <numeric>
#include <tuple>

namespace {

void bindWords(SqlStatement &statement, int first, const QStringList &words)
{
    for (qsizetype i = 0; i < words.size(); ++i)
        statement.bind(first + int(i), words[i]);
}

} // namespace

QList<VisitTable::Prepared> VisitTable::prepare(const QList<VisitRecord> &visits) const
{
    QList<Prepared> prepared;
    prepared.reserve(visits.size());
    for (const VisitRecord &visit : visits) {
        // Titles and URLs both carry words a person searches for.
        prepared.append({embeddingToBlob(embedVisit(visit.title, visit.url)), searchWords(visit)});
    }
    return prepared;
}

std::optional<VisitUpsertCounts> VisitTable::upsert(Database &db, qint64 account, const QString &deviceId,
                                                    const QList<VisitRecord> &visits,
                                                    const QList<Prepared> &prepared, QString *error) const
{
    if (!db.begin()) {
        *error = db.errorMessage();
        return std::nullopt;
    }

    SqlStatement find(db, R"SQL(
        SELECT id, title, visit_count, last_visit_at FROM visits
        WHERE account_id = ?5 AND device_id = ?1 AND browser = ?2 AND profile_dir = ?3 AND url = ?4)SQL");
    SqlStatement insert(db, insertSql());
    SqlStatement update(db, updateSql());

    const QString now = IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc());
    VisitUpsertCounts counts;
    bool ok = find.isValid() && insert.isValid() && update.isValid();
    const auto findStored = [&](const VisitRecord &visit) {
        find.reset();
        find.bind(1, deviceId);
        find.bind(2, visit.browser);
        find.bind(3, visit.profileDir);
        find.bind(4, visit.url);
        find.bind(5, account);
        return find.next();
    };
    // Another process on the same database may store the same visits at the
    // same moment. Each row is locked by whoever writes it first, so both
    // take them in one order, and neither waits for a row the other holds
    // while holding one it wants (a deadlock). The order of repeats of one
    // URL within the batch is kept.
    QList<qsizetype> order(visits.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&visits](qsizetype a, qsizetype b) {
        const VisitRecord &x = visits[a];
        const VisitRecord &y = visits[b];
        return std::tie(x.browser, x.profileDir, x.url) < std::tie(y.browser, y.profileDir, y.url);
    });
    for (const qsizetype index : order) {
        const VisitRecord &visit = visits[index];
        if (!ok)
            break;
        if (!findStored(visit)) {
            if (find.failed()) {
                ok = false;
                break;
            }
            insert.reset();
            insert.bind(1, deviceId);
            insert.bind(2, visit.browser);
            insert.bind(3, visit.profileDir);
            insert.bind(4, visit.url);
            insert.bindOptional(5, visit.title);
            insert.bind(6, visit.visitCount);
            insert.bind(7, visit.lastVisitAt);
            insert.bind(8, now);
            insert.bindBlob(9, prepared[index].embedding);
            bindWords(insert, 10, prepared[index].searchWords);
            insert.bind(12, account);
            ok = insert.exec();
            if (!ok || insert.changes() > 0) {
                ++counts.inserted;
                continue;
            }
            // Stored by another process since the look-up (it waited for that
            // one to commit): this record is then an update of that row.
            if (!findStored(visit)) {
                ok = false;
                break;
            }
        }
        const qint64 id = find.int64(0);
        const QString storedTitle = find.isNull(1) ? QString() : find.text(1);
        const qint64 storedCount = find.int64(2);
        const QString storedLast = find.text(3);
        // Dates are stored in one fixed-width form, so text order is time order.
        // An older record of a URL (a stale copy of the browser's database) must
        // not roll the archive back.
        if (visit.lastVisitAt < storedLast) {
            ++counts.skipped;
            continue;
        }
        const bool titleChanged = storedTitle.isNull() != visit.title.isNull() || storedTitle != visit.title;
        if (visit.lastVisitAt == storedLast && storedCount == visit.visitCount && !titleChanged) {
            ++counts.skipped;
            continue;
        }
        update.reset();
        update.bind(1, id);
        update.bindOptional(2, visit.title);
        update.bind(3, visit.visitCount);
        update.bind(4, visit.lastVisitAt);
        // The embedding depends on title and URL only: most updates just move
        // the visit time, and keep the stored vector.
        if (titleChanged)
            update.bindBlob(5, prepared[index].embedding);
        else
            update.bindNull(5);
        bindWords(update, 6, prepared[index].searchWords);
        update.bind(8, account);
        ok = update.exec();
        // A newer visit stored by another process meanwhile is kept.
        if (ok && update.changes() == 0)
            ++counts.skipped;
        else
            ++counts.updated;
    }

    if (!ok || !db.commit()) {
        *error = db.errorMessage();
        db.rollback();
        return std::nullopt;
    }
    return counts;
}

std::optional<QList<VisitTable::Text>> VisitTable::containing(Database &db, qint64 account, const QString &pattern,
                                                              bool urlOnly) const
{
    // Both databases lower-case ASCII alike; the caller decides on the rest.
    SqlStatement query(db, urlOnly ? "SELECT id, url, title FROM visits WHERE account_id = ?1 AND "
                                     "lower(url) LIKE ?2 ESCAPE '\\'"
                                   : "SELECT id, url, title FROM visits WHERE account_id = ?1 AND "
                                     "(lower(url) LIKE ?2 ESCAPE '\\' OR lower(title) LIKE ?2 ESCAPE '\\')");
    query.bind(1, account);
    query.bind(2, pattern);
    QList<Text> rows;
    while (query.next())
        rows.append({query.int64(0), query.text(1), query.text(2)});
    if (query.failed() || !query.isValid())
        return std::nullopt;
    return rows;
}

std::optional<QList<qint64>> VisitTable::visitedBefore(Database &db, qint64 account, const QString &cutOff) const
{
    SqlStatement query(db, "SELECT id FROM visits WHERE account_id = ?1 AND last_visit_at < ?2");
    query.bind(1, account);
    query.bind(2, cutOff);
    QList<qint64> ids;
    while (query.next())
        ids.append(query.int64(0));
    if (query.failed() || !query.isValid())
        return std::nullopt;
    return ids;
}

bool VisitTable::erase(Database &db, qint64 account, const QList<qint64> &ids) const
{
    for (qsizetype from = 0; from < ids.size(); from += IdList::kPerStatement) {
        const QByteArray sql
            = "DELETE FROM visits WHERE account_id = ?1 AND id IN (" + IdList::slice(ids, from) + ")";
        SqlStatement erase(db, sql.constData());
        erase.bind(1, account);
        if (!erase.exec())
            return false;
    }
    return true;
}

std::optional<qint64> VisitTable::count(Database &db, qint64 account) const
{
    return RowPages::count(db, "SELECT count(*) FROM visits WHERE account_id = ?1", account);
}

bool VisitTable::forEachRow(Database &db, qint64 account, const std::function<bool(const SqlStatement &row)> &row,
                            QString *error) const
{
    return RowPages::byId(db,
                          "SELECT id, device_id, browser, profile_dir, url, title, visit_count, last_visit_at, "
                          "first_seen_at FROM visits WHERE +account_id = ?1 AND id > ?2 ORDER BY id LIMIT ?3",
                          account, error, row);
}
