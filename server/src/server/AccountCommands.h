#pragma once

#include <QString>
#include <memory>

class Storage;
struct ServerSettings;

// What `halvest-server --invite NAME` and `--admin NAME` do: run by whoever
// may write the archive (the service's own OS user, or root), they open it,
// change it and exit, while the service may be running.
namespace AccountCommands {

// The archive these settings name, open, with its owner named.
std::unique_ptr<Storage> openArchive(const ServerSettings &settings, QString *error);

// Makes the account if needed and prints a one-time sign-in link for it.
// The process's exit status.
int invite(const ServerSettings &settings, const QString &name);
// Makes an existing account an admin (the Accounts page, invitations).
int makeAdmin(const ServerSettings &settings, const QString &name);

} // namespace AccountCommands
