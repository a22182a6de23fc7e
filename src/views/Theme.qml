pragma Singleton

import QtQuick

// The one palette of the panel and the onboarding window. "primary" is the
// desktop's text colour, so the greys follow a light or dark appearance; the
// panel's accents are fixed.
QtObject {
    id: theme

    readonly property SystemPalette systemPalette: SystemPalette {
        colorGroup: SystemPalette.Active
    }

    readonly property color primary: systemPalette.windowText
    readonly property color windowBackground: systemPalette.window

    readonly property color accent: Qt.rgba(0.93, 0.61, 0.22, 1)
    readonly property color accentSoft: Qt.rgba(0.93, 0.61, 0.22, 0.16)
    readonly property color live: Qt.rgba(0.38, 0.76, 0.49, 1)
    readonly property color warn: Qt.rgba(0.93, 0.61, 0.22, 1)
    readonly property color warnSoft: Qt.rgba(0.93, 0.61, 0.22, 0.14)
    readonly property color alarm: Qt.rgba(0.82, 0.36, 0.31, 1)
    readonly property color alarmSoft: Qt.rgba(0.82, 0.36, 0.31, 0.14)
    readonly property color rule: primaryAt(0.06)
    readonly property color hairline: primaryAt(0.10)
    readonly property color inkFaint: primaryAt(0.45)
    readonly property color inkGhost: primaryAt(0.28)

    // The onboarding's signal colours: the desktop's own selection colour, so
    // its pages follow the user's accent, and the common desktop success and
    // warning tints.
    readonly property color highlight: systemPalette.highlight
    readonly property color success: "#26a269"
    readonly property color caution: "#e66100"

    readonly property string serif: "serif"
    readonly property string mono: "monospace"

    // Sizes are given in points of a 72-per-inch layout; Qt's point is a
    // 96-per-inch one.
    function pt(size) {
        return size * 0.75
    }

    function primaryAt(opacity) {
        return Qt.rgba(primary.r, primary.g, primary.b, opacity)
    }

    function withOpacity(colour, opacity) {
        return Qt.rgba(colour.r, colour.g, colour.b, opacity)
    }
}
