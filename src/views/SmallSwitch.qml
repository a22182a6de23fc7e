import QtQuick
import QtQuick.Controls

// A small switch: a rounded track with a knob, the accent when on.
Switch {
    id: root

    padding: 0
    spacing: 0
    implicitWidth: 28
    implicitHeight: 16

    indicator: Rectangle {
        implicitWidth: 28
        implicitHeight: 16
        radius: 8
        color: root.checked ? Theme.accent : Theme.primaryAt(0.15)
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.InOutQuad } }

        Rectangle {
            x: root.checked ? parent.width - width - 2 : 2
            anchors.verticalCenter: parent.verticalCenter
            width: 12
            height: 12
            radius: 6
            color: "white"
            border.color: Theme.primaryAt(0.12)
            border.width: 0.5
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
        }
    }

    contentItem: null
}
