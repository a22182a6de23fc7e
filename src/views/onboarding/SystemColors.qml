pragma Singleton

import QtQuick
import Halvest.Views

// The onboarding's signal colours. Blue is the desktop's own selection
// colour, so the pages follow the user's accent; green and orange are the
// common desktop success and warning tints. Secondary and tertiary text are
// the theme's faint and ghost inks.
QtObject {
    readonly property SystemPalette systemPalette: SystemPalette {
        colorGroup: SystemPalette.Active
    }

    readonly property color blue: systemPalette.highlight
    readonly property color green: "#26a269"
    readonly property color orange: "#e66100"
    readonly property color secondary: Theme.inkFaint
    readonly property color tertiary: Theme.inkGhost
}
