#pragma once

#include "core/engine/SyncStatus.h"

#include <QString>

// The tray symbol and tooltip for the engine's status: a run shows the
// circling arrows, anything the user has to act on a warning triangle,
// paused its own symbol, and all else the archive's books.
namespace MenuBarIcon {

QString symbolFor(SyncStatus::State state);
QString toolTipFor(const SyncStatus &status);
// The menu's first, inert line: "Halvest: " and the status line, with what
// could not be sent when anything could not.
QString menuStatusFor(const SyncStatus &status);

} // namespace MenuBarIcon
