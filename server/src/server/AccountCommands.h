#pragma once

#include <QString>

struct ServerSettings;

// What `halvest-server --invite NAME` and `--admin NAME` do: run by whoever
// may write the archive (the service's own OS user, or root), they open it,
// change it and exit, while the service may be running.
namespace AccountCommands {

// Makes the account if needed and prints a one-time sign-in link for it.
// The process's exit status.
int invite(const ServerSettings &settings, const QString &name);
// Makes an existing account an admin (the Accounts page, invitations).
int makeAdmin(const ServerSettings &settings, const QString &name);

} // namespace AccountCommands
