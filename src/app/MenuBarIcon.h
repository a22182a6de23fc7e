#pragma once

#include <QString>

// The tray symbol for the engine's state; running wins over an error, and
// paused or signed out has no symbol of its own.
namespace MenuBarIcon {

QString symbolFor(bool isSyncing, bool isSyncingHistory, bool hasError);

} // namespace MenuBarIcon
