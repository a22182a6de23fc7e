#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

class BrowserProfileTable;
class Database;
class ScreenshotTable;
class VisitTable;

// The archive's table families as one database keeps them, and that
// database's account rule. Every query of an account's rows binds the
// account; a connection is first set to that account here, which on
// PostgreSQL also makes row-level security hide every other account's rows.
class ArchiveTables
{
public:
    virtual ~ArchiveTables() = default;

    virtual const ScreenshotTable &screenshots() const = 0;
    virtual const VisitTable &visits() const = 0;
    const BrowserProfileTable &browserProfiles() const;

    // Sets the connection to one account's rows, or to every account's (none:
    // the service's own work across accounts). False when the database
    // refused; the connection must then not be used for that account.
    virtual bool scope(Database &db, std::optional<qint64> account) const = 0;

    // Whether the account is still there; none when the database cannot say.
    // A write for an account removed meanwhile stores nothing.
    static std::optional<bool> accountExists(Database &db, qint64 account);

    // Deleted memories leave nothing in the database's files that the
    // service can reach: before a delete, the database is told so where it
    // must be; after it, what the delete left behind is cleared
    // (indexChanged: rows of the search index went too). False with *error.
    virtual void beforeForgetting(Database &db) const = 0;
    virtual bool afterForgetting(Database &db, bool indexChanged, QString *error) const = 0;
};
