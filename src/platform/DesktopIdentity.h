#pragma once

#include <QString>
#include <QStringList>

// The one name the desktop knows Halvest by: the Wayland app id, the X11
// window class, the desktop entry and its icon, the AppStream component, the
// autostart entry and the halvest: link registration all use it, so a shell
// can tell which app a window, a launcher and a tray item belong to.
//
// Qt drops a trailing ".desktop" from the name it is given for the app id,
// so the id must not end in it. Earlier versions used "app.halvest.desktop"
// (app id "app.halvest", entry "app.halvest.desktop.desktop"); what they
// registered for the user is moved to the new name at start.
//
// Not the Secret Service item's "service" attribute: that names where the
// sign-in is stored, and changing it would sign everyone out.
namespace DesktopIdentity {

QString id();
// The desktop entry's file name: id() + ".desktop".
QString entryName();

QString legacyId();
QString legacyEntryName();

// Moves what an earlier version registered for the user under the legacy id:
// the autostart entry, the user's own desktop entry and icon (as scripts/run
// installs them) and every halvest: association in mimeapps.list files and
// the user's mimeinfo.cache. Entries keep their text (Exec, Hidden=...) with
// the icon renamed; where both names exist the new one stands. Files that
// never mentioned the legacy id are not touched. Returns the files changed.
QStringList moveLegacyRegistrations(const QString &configHome, const QString &dataHome);

} // namespace DesktopIdentity
