#include "storage/Migrations.h"

#include "storage/db/Database.h"

namespace {

// Any constant: the key of the lock that lets one process at a time upgrade.
constexpr qint64 kUpgradeLockKey = 0x68616c76657374; // "halvest"

const QList<const char *> &stepsFor(const Database &db, const SchemaSteps &steps)
{
    return db.isPostgres() ? steps.postgres : steps.sqlite;
}

bool setVersion(Database &db, int version, QString *error)
{
    if (!db.isPostgres()) {
        const QByteArray sql = "PRAGMA user_version = " + QByteArray::number(version);
        return db.exec(sql.constData(), error);
    }
    SqlStatement update(db, "UPDATE schema_version SET version = ?1");
    update.bind(1, qint64(version));
    if (!update.exec()) {
        *error = db.errorMessage();
        return false;
    }
    return true;
}

} // namespace

namespace Migrations {

int latestVersion(const QList<SchemaSteps> &owners)
{
    // The longest list among all owners and both databases; an owner whose list is shorter simply
    // runs nothing at the later versions.
    qsizetype latest = 0;
    for (const SchemaSteps &steps : owners)
        latest = qMax(latest, qMax(steps.sqlite.size(), steps.postgres.size()));
    return int(latest);
}

int currentVersion(Database &db)
{
    SqlStatement query(db, db.isPostgres() ? "SELECT version FROM schema_version" : "PRAGMA user_version");
    // A failed query and an empty result both give -1.
    return query.next() ? int(query.int64(0)) : -1;
}

bool migrate(Database &db, const QList<SchemaSteps> &owners, QString *error)
{
    if (db.isPostgres()) {
        // One row, created once; the upgrade lock below serialises the rest.
        if (!db.exec("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL);"
                     "INSERT INTO schema_version(version) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM schema_version)",
                     error))
            return false;
    }
    const int latest = latestVersion(owners);
    while (true) {
        if (!db.begin(error))
            return false;
        if (db.isPostgres()) {
            // The transaction-scoped lock is released at commit or rollback, so a waiting process
            // rereads the version below only after the upgrader's step is in.
            SqlStatement lock(db, "SELECT pg_advisory_xact_lock(?1)");
            lock.bind(1, kUpgradeLockKey);
            if (!lock.next()) {
                *error = db.errorMessage();
                db.rollback();
                return false;
            }
        }
        const int version = currentVersion(db);
        if (version < 0) {
            *error = QStringLiteral("cannot read the schema version");
            db.rollback();
            return false;
        }
        if (version > latest) {
            *error
                = QStringLiteral("the archive was written by a newer halvest-server (schema %1, this build knows %2)")
                      .arg(version)
                      .arg(latest);
            db.rollback();
            return false;
        }
        // Nothing was changed; the rollback only ends the transaction and releases the lock.
        if (version == latest) {
            db.rollback();
            return true;
        }
        bool ok = true;
        for (const SchemaSteps &owner : owners) {
            const QList<const char *> &steps = stepsFor(db, owner);
            // After a failed step ok stays false, and the later owners run nothing. Example: at
            // version 2, a PostgreSQL list of null, null, create runs its third entry, while a
            // null entry is passed over.
            if (ok && version < steps.size() && steps[version])
                ok = db.exec(steps[version], error);
        }
        if (!ok || !setVersion(db, version + 1, error)) {
            db.rollback();
            return false;
        }
        if (!db.commit(error)) {
            db.rollback();
            return false;
        }
    }
}

} // namespace Migrations
