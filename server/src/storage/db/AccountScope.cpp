#include "storage/db/AccountScope.h"

#include "storage/db/Database.h"

#include <QByteArray>

namespace AccountScope {

QByteArray policySql(const char *table)
{
    const QByteArray name(table);
    // The service's role owns the tables, and an owner passes by row-level
    // security unless it is forced. The setting is compared as text, so an
    // unset or odd value matches nothing rather than failing the query.
    return "ALTER TABLE " + name + " ENABLE ROW LEVEL SECURITY;\nALTER TABLE " + name
        + " FORCE ROW LEVEL SECURITY;\nCREATE POLICY " + name + "_account ON " + name
        + " USING (current_setting('halvest.account', true) = 'all' "
          "OR account_id::text = current_setting('halvest.account', true));\n";
}

bool apply(Database &db, std::optional<qint64> account)
{
    if (!db.isPostgres())
        return true;
    SqlStatement set(db, "SELECT set_config('halvest.account', ?1, false)");
    set.bind(1, account ? QString::number(*account) : QStringLiteral("all"));
    const bool ok = set.next();
    while (set.next()) { }
    return ok;
}

} // namespace AccountScope
