#pragma once

#include "core/common/BrowserKind.h"

#include <QString>
#include <QStringList>
#include <optional>

// Where each browser keeps its user data on Linux. A browser may be installed
// natively, as a snap or as a Flatpak, each with its own folder; all the
// places are listed here and nowhere else.
namespace BrowserRoots {

// Every folder the kind may use, in order of preference, as absolute paths
// under QDir::homePath() (and $XDG_CONFIG_HOME for newer Firefox). Empty for
// kinds that do not exist on Linux (arc, safari).
QStringList candidates(BrowserKind kind);

// The folder to read: of the candidates that exist, the one whose history
// database (any profile's "History" or "places.sqlite") changed last; the
// first candidate when none exists; none for kinds without a candidate.
std::optional<QString> userDataRoot(BrowserKind kind);

// The history database's file name inside a profile folder.
QString historyFileName(BrowserKind kind);

} // namespace BrowserRoots
