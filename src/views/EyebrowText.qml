import QtQuick

// A tiny upper-case label; the text keeps its own case.
Text {
    font.family: Theme.mono
    font.pointSize: Theme.pt(9)
    font.weight: Font.DemiBold
    font.letterSpacing: 1.6
    font.capitalization: Font.AllUppercase
    color: Theme.inkFaint
}
