#pragma once

#include <QString>

#include <optional>

class UrlOpener;

// Whether Halvest may read the browsers' profile folders, and where the user
// can change that. On Linux only a sandbox (Flatpak) or file permissions
// stand in the way.
namespace Permissions {

// Tries to list, in kind order, the user-data root of every browser that has
// one on disk: true at the first that opens, false when some exist and none
// opens, true when there is none (nothing is withheld). Computed afresh on
// every call.
bool hasFullDiskAccess();

// Inside a Flatpak sandbox, asks the software centre (GNOME Software, KDE
// Discover) to show Halvest's page, where its sandbox permissions are
// changed. Outside one only file permissions stand in the way: it opens the
// folder that holds the first browser data folder Halvest cannot read,
// where the file manager shows and changes its permissions.
void openFullDiskAccessSettings(UrlOpener &opener);
void openFullDiskAccessSettings(UrlOpener &opener, bool insideFlatpak);

// The first browser user-data root that exists but cannot be listed.
std::optional<QString> firstUnreadableRoot();

// Flatpak puts this file at the root of every sandbox.
bool isInsideFlatpak(const QString &markerFile = QStringLiteral("/.flatpak-info"));

} // namespace Permissions
