import QtQuick
import QtQuick.Controls

// A square symbol button with a tooltip. A disabled one ignores the pointer
// for its colours and clicks but still shows its tooltip.
Item {
    id: root

    property string systemName
    property string help
    property bool disabled: false
    readonly property bool hovering: hover.hovered
    readonly property color symbolColor: disabled ? Theme.inkGhost : hovering ? Theme.accent : Theme.primaryAt(0.8)
    readonly property color fillColor: hovering && !disabled ? Theme.accentSoft : Theme.primaryAt(0.05)

    signal clicked()

    implicitWidth: 26
    implicitHeight: 26
    Accessible.role: Accessible.Button
    Accessible.name: help

    HoverHandler {
        id: hover
    }

    AbstractButton {
        id: button
        anchors.fill: parent
        enabled: !root.disabled
        padding: 0
        onClicked: root.clicked()

        background: Rectangle {
            radius: 6
            color: root.fillColor
            border.color: Theme.hairline
            border.width: 0.5
            Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.InOutQuad } }
        }

        contentItem: Item {
            Symbol {
                anchors.centerIn: parent
                name: root.systemName
                size: 10
                color: root.symbolColor
            }
        }
    }

    readonly property bool tooltipShown: hovering && help.length > 0

    ToolTip.visible: tooltipShown
    ToolTip.text: help
    ToolTip.delay: 600
}
