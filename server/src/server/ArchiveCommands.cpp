#include "server/ArchiveCommands.h"

#include "auth/AccountStore.h"
#include "server/AccountCommands.h"
#include "settings/ServerSettings.h"
#include "storage/Storage.h"
#include "transfer/ArchiveExport.h"
#include "transfer/ArchiveImport.h"

#include <QFileInfo>
#include <QSaveFile>
#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t g_stopAsked = 0;

void askStop(int)
{
    g_stopAsked = 1;
}

int fail(const QString &message)
{
    std::fprintf(stderr, "halvest-server: %s\n", qPrintable(message));
    return 1;
}

} // namespace

namespace ArchiveCommands {

int exportArchive(const ServerSettings &settings, const QString &accountName, const QString &file)
{
    if (file.isEmpty())
        return fail(QStringLiteral("--export NAME FILE: name the file to write"));
    QString error;
    auto storage = AccountCommands::openArchive(settings, &error);
    if (!storage)
        return fail(error);
    const auto account = AccountStore(*storage).byName(accountName);
    if (!account)
        return fail(QStringLiteral("--export: there is no account named \"%1\"").arg(accountName));
    // Written beside FILE under another name and renamed when complete: a
    // failed export leaves neither a half file nor the one that was there.
    QSaveFile out(file);
    // The archive is as private as the one it comes from.
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("--export: cannot write %1: %2").arg(file, out.errorString()));
    // Ctrl+C or a stop ends the export like a failure: the half-written
    // file beside FILE is removed rather than left behind.
    std::signal(SIGINT, askStop);
    std::signal(SIGTERM, askStop);
    qint64 bytes = 0;
    const auto sink = [&out, &bytes](const char *data, qint64 size) {
        bytes += size;
        return g_stopAsked == 0 && out.write(data, size) == size;
    };
    if (!ArchiveExport::write(*storage, account->id, account->name, sink, &error)) {
        const QString why = g_stopAsked           ? QStringLiteral("stopped on a signal")
            : out.error() != QFileDevice::NoError ? out.errorString()
                                                  : error;
        out.cancelWriting();
        return fail(QStringLiteral("--export: %1 was not written: %2").arg(file, why));
    }
    if (!out.commit())
        return fail(QStringLiteral("--export: %1 was not written: %2").arg(file, out.errorString()));
    std::printf("exported the archive of %s to %s (%lld bytes)\n", qPrintable(account->name), qPrintable(file),
                static_cast<long long>(bytes));
    return 0;
}

int importArchive(const ServerSettings &settings, const QString &file, const QString &accountName)
{
    if (accountName.isEmpty())
        return fail(QStringLiteral("--import FILE needs --account NAME: the account to bring it into"));
    if (!QFileInfo(file).isFile())
        return fail(QStringLiteral("--import: %1 is not a file").arg(file));
    QString error;
    auto storage = AccountCommands::openArchive(settings, &error);
    if (!storage)
        return fail(error);
    // An account is made only where access to it is given too (--invite):
    // a mistyped name must not put someone's memories where nobody sees them.
    const auto account = AccountStore(*storage).byName(accountName);
    if (!account) {
        return fail(QStringLiteral("--import: there is no account named \"%1\"; make it first with --invite %1")
                        .arg(accountName));
    }
    const auto result = ArchiveImport::run(*storage, account->id, file, &error);
    if (!result)
        return fail(QStringLiteral("--import: %1 was not imported, nothing changed: %2").arg(file, error));
    std::printf("imported %s (the archive of %s, exported %s) into %s\n", qPrintable(file),
                qPrintable(result->exportedAccount), qPrintable(result->exportedAt), qPrintable(account->name));
    for (const ArchiveImport::Count &count : result->counts) {
        std::printf("%s: %lld added, %lld already there\n", qPrintable(count.what), static_cast<long long>(count.added),
                    static_cast<long long>(count.present));
    }
    return 0;
}

} // namespace ArchiveCommands
