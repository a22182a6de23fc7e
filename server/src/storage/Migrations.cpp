#include "storage/Migrations.h"

#include "core/common/SqliteStatement.h"

#include <sqlite3.h>

namespace {

int userVersion(sqlite3 *db)
{
    SqliteStatement query(db, "PRAGMA user_version");
    return query.next() ? int(query.int64(0)) : -1;
}

} // namespace

namespace Migrations {

int latestVersion(const QList<SchemaSteps> &owners)
{
    qsizetype latest = 0;
    for (const SchemaSteps &steps : owners)
        latest = qMax(latest, steps.size());
    return int(latest);
}

bool migrate(sqlite3 *db, const QList<SchemaSteps> &owners, QString *error)
{
    const int latest = latestVersion(owners);
    int version = userVersion(db);
    if (version < 0) {
        *error = QStringLiteral("cannot read the schema version");
        return false;
    }
    if (version > latest) {
        *error = QStringLiteral("the archive was written by a newer halvest-server (schema %1, this build knows %2)")
                     .arg(version)
                     .arg(latest);
        return false;
    }
    while (version < latest) {
        if (!sqliteExec(db, "BEGIN IMMEDIATE", error))
            return false;
        const QByteArray setVersion = "PRAGMA user_version = " + QByteArray::number(version + 1);
        bool ok = true;
        for (const SchemaSteps &steps : owners) {
            if (ok && version < steps.size() && steps[version])
                ok = sqliteExec(db, steps[version], error);
        }
        if (!ok || !sqliteExec(db, setVersion.constData(), error)) {
            sqliteExec(db, "ROLLBACK");
            return false;
        }
        if (!sqliteExec(db, "COMMIT", error)) {
            sqliteExec(db, "ROLLBACK");
            return false;
        }
        ++version;
    }
    return true;
}

} // namespace Migrations
