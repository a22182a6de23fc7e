#pragma once

#include "storage/Records.h"

#include <QList>
#include <QString>

class Database;

// The browser profiles each device reports, per account. The SQL is the same
// on both databases.
class BrowserProfileTable
{
public:
    // Each device's report replaces what that device reported before, in one
    // transaction. On failure *error has the database's message.
    bool replace(Database &db, qint64 account, const QList<BrowserProfileRecord> &profiles, QString *error) const;
};
