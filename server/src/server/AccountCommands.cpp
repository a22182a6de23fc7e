/*
 * Command-line account operations that run beside the service. Each opens the archive through
 * openArchive, which also names the service's OS user as its owner, then works through
 * AccountStore. On success it prints its result on stdout and returns 0; otherwise it prints a
 * prefixed message on stderr and returns 1.
 */
#include "server/AccountCommands.h"

#include "auth/AccountStore.h"
#include "auth/Invitation.h"
#include "auth/MagicLinkStore.h"
#include "auth/OsUser.h"
#include "server/ServiceSchema.h"
#include "settings/ServerSettings.h"
#include "storage/Storage.h"

#include <cstdio>

namespace {

// Returns 1 so a caller can end with return fail(...), and that value becomes the process's exit
// status.
int fail(const QString &message)
{
    std::fprintf(stderr, "halvest-server: %s\n", qPrintable(message));
    return 1;
}

} // namespace

namespace AccountCommands {

std::unique_ptr<Storage> openArchive(const ServerSettings &settings, QString *error)
{
    auto storage = Storage::open(
        StorageLocation{settings.dataDir, settings.database, settings.imagesDir, settings.imagesGroupAccess},
        serviceSchema(), error);
    // Opening is not enough: if naming the owner fails, the opened storage is dropped and nullptr
    // is returned, so callers see a failure.
    if (storage && !AccountStore(*storage).nameOwner(OsUser::nameOf(OsUser::serviceUid()), error))
        return nullptr;
    return storage;
}

int invite(const ServerSettings &settings, const QString &name)
{
    // Refused before the archive is even opened.
    if (const QString problem = AccountStore::nameProblem(name); !problem.isEmpty())
        return fail(QStringLiteral("--invite \"%1\": %2").arg(name, problem));
    QString error;
    auto storage = openArchive(settings, &error);
    if (!storage)
        return fail(error);
    AccountStore accounts(*storage);
    MagicLinkStore links(*storage);
    // The account may already exist; accountCreated tells which, so only a newly made account is
    // announced before the link.
    const auto made = Invitation::create(accounts, links, name, settings.magicLinkMinutes, settings.baseUrl(),
                                         QStringLiteral("command line"), &error);
    if (!made)
        return fail(QStringLiteral("--invite \"%1\": %2").arg(name, error));
    if (made->accountCreated)
        std::printf("made the account %s\n", qPrintable(made->account));
    std::printf("sign-in link for %s (works once, for %d minutes):\n%s\n", qPrintable(made->account),
                made->validMinutes, qPrintable(made->link));
    return 0;
}

int makeAdmin(const ServerSettings &settings, const QString &name)
{
    QString error;
    auto storage = openArchive(settings, &error);
    if (!storage)
        return fail(error);
    AccountStore accounts(*storage);
    const auto account = accounts.byName(name);
    if (!account)
        return fail(QStringLiteral("--admin: there is no account named \"%1\"").arg(name));
    // The account was found just above, so false here means the write to the archive failed.
    if (!accounts.setAdmin(account->id, true))
        return fail(QStringLiteral("--admin: the archive could not be changed"));
    std::printf("%s is an admin\n", qPrintable(account->name));
    return 0;
}

} // namespace AccountCommands
