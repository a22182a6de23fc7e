#pragma once

#include <QString>

struct ServerSettings;

// What `halvest-server --export NAME FILE` and `--import FILE --account
// NAME` do: run beside a running service, they open the archive, move one
// account's memories out of it or into it, and exit.
namespace ArchiveCommands {

// Writes the account's archive file; FILE appears only once complete.
// The process's exit status.
int exportArchive(const ServerSettings &settings, const QString &account, const QString &file);
// Brings an archive file into an existing account.
int importArchive(const ServerSettings &settings, const QString &file, const QString &account);

} // namespace ArchiveCommands
