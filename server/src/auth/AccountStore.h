#pragma once

#include "storage/Migrations.h"

#include <QJsonArray>
#include <QString>
#include <optional>

class Storage;

// The people who keep an archive on this service. Every memory and every
// sign-in belongs to one account. The owner is the service's own OS user
// (the first admin, one click on its own machine); the others are made by
// an admin (an invitation) or, on a computer several people share, at an OS
// user's first one-click sign-in.
class AccountStore
{
public:
    struct Account
    {
        qint64 id = 0;
        QString name;
        bool admin = false;
        bool owner = false;
    };

    // What may name an account: letters, digits, '.', '_' and '-', 1 to 64
    // characters, not starting with '.' or '-' (names travel in links, the
    // log and on the command line). The reason a name is refused, or empty.
    static QString nameProblem(const QString &name);

    // The accounts table, in the archive's schema versions.
    static SchemaSteps schema();

    explicit AccountStore(Storage &storage);

    // Names the owner's account after the service's OS user, when the
    // archive was just made or upgraded (it has no name yet).
    bool nameOwner(const QString &osUser, QString *error);

    std::optional<Account> owner();
    std::optional<Account> byId(qint64 id);
    std::optional<Account> byName(const QString &name);
    // The account of this name, made (not an admin) when there is none yet.
    std::optional<Account> ensure(const QString &name, QString *error);
    // The account of a local OS user on a computer several people share,
    // made (named after the user, not an admin) at its first sign-in. None
    // with *error when the name is taken by an account that is not this
    // user's, or will not do as a name.
    std::optional<Account> forOsUser(uint uid, const QString &userName, QString *error);
    bool setAdmin(qint64 id, bool admin);
    // Notes a sign-in's use, to the minute.
    void touch(qint64 id);

    // [{id, name, admin, owner, screenshots, visits, created_at, last_used_at}], by name.
    QJsonArray list();
    // {screenshots, visits} of one account.
    struct Counts
    {
        qint64 screenshots = 0;
        qint64 visits = 0;
    };
    std::optional<Counts> counts(qint64 id);

    enum class Removal { Removed, NoSuchAccount, LastAdmin, Failed };
    // Deletes the account with its whole archive and every sign-in at once.
    // The image files no other account holds are removed afterwards.
    Removal remove(qint64 id);

private:
    Storage &m_storage;
};
