/*
 * Replaces, device by device, the browser profiles an account reported, inside one transaction
 * that is rolled back on any failure.
 */
#include "storage/tables/BrowserProfileTable.h"

#include "core/common/IsoDate.h"
#include "storage/db/Database.h"

#include <QDateTime>

bool BrowserProfileTable::replace(Database &db, qint64 account, const QList<BrowserProfileRecord> &profiles,
                                  QString *error) const
{
    if (!db.begin()) {
        *error = db.errorMessage();
        return false;
    }
    SqlStatement clear(db, "DELETE FROM browser_profiles WHERE account_id = ?2 AND device_id = ?1");
    SqlStatement insert(db, R"SQL(
        INSERT INTO browser_profiles(device_id, browser, profile_dir, display_name, enabled, reported_at, account_id)
        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)
        ON CONFLICT(account_id, device_id, browser, profile_dir) DO UPDATE SET
            display_name = excluded.display_name, enabled = excluded.enabled,
            reported_at = excluded.reported_at)SQL");
    bool ok = clear.isValid() && insert.isValid();
    // Each device's old rows are deleted once, just before its first profile. For profiles A and B
    // of one device, the delete runs and then A and B are inserted, so inserting B never removes
    // A. Devices absent from the report keep their rows.
    QStringList cleared;
    // One timestamp is used for the whole report.
    const QString now = IsoDate::formatWholeSeconds(QDateTime::currentDateTimeUtc());
    for (const BrowserProfileRecord &profile : profiles) {
        if (!ok)
            break;
        if (!cleared.contains(profile.deviceId)) {
            clear.reset();
            clear.bind(1, profile.deviceId);
            clear.bind(2, account);
            ok = clear.exec();
            cleared << profile.deviceId;
        }
        insert.reset();
        insert.bind(1, profile.deviceId);
        insert.bind(2, profile.browser);
        insert.bind(3, profile.profileDir);
        insert.bind(4, profile.displayName);
        insert.bind(5, qint64(profile.enabled ? 1 : 0));
        insert.bind(6, now);
        insert.bind(7, account);
        ok = ok && insert.exec();
    }
    // An empty list deletes nothing and commits an empty transaction.
    if (!ok || !db.commit()) {
        *error = db.errorMessage();
        db.rollback();
        return false;
    }
    return true;
}
