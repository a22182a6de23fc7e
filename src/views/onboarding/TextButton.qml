import QtQuick
import QtQuick.Controls
import Halvest.Views

// A plain text button without a frame ("Skip for now").
AbstractButton {
    id: root

    property real pointSize: 12
    property color ink: Theme.inkFaint

    hoverEnabled: true
    padding: 2
    Accessible.name: text

    contentItem: Text {
        text: root.text
        font.pointSize: Theme.pt(root.pointSize)
        font.underline: root.hovered
        color: root.ink
    }

    background: null
}
