/*
 * Turns the engine's status into the tray symbol name, the tooltip and the menu's status line;
 * each function reads only its argument and keeps no state.
 */
#include "MenuBarIcon.h"

namespace MenuBarIcon {

QString symbolFor(SyncStatus::State state)
{
    switch (state) {
    case SyncStatus::State::syncing:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case SyncStatus::State::serviceUnreachable:
    case SyncStatus::State::notAuthorised:
    case SyncStatus::State::credentialStoreMissing:
    case SyncStatus::State::error:
        return QStringLiteral("exclamationmark.triangle");
    case SyncStatus::State::paused:
        return QStringLiteral("pause.fill");
    case SyncStatus::State::well:
    case SyncStatus::State::signedOut:
        // Breaks out of the switch so that well and signed out share the books symbol returned
        // below.
        break;
    }
    return QStringLiteral("books.vertical");
}

QString toolTipFor(const SyncStatus &status)
{
    // Help and unsent each go on their own line after the status text, so a status with both gives
    // three lines, and empty parts add none.
    QString tip = QStringLiteral("Halvest: ") + status.text;
    if (!status.help.isEmpty())
        tip += QLatin1Char('\n') + status.help;
    if (!status.unsent.isEmpty())
        tip += QLatin1Char('\n') + status.unsent;
    return tip;
}

QString menuStatusFor(const SyncStatus &status)
{
    QString line = QStringLiteral("Halvest: ") + status.text;
    if (!status.unsent.isEmpty())
        line += QStringLiteral(" (") + status.unsent + QLatin1Char(')');
    return line;
}

} // namespace MenuBarIcon
