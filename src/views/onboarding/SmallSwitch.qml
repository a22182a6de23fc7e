import QtQuick
import QtQuick.Controls
import Halvest.Views

// A compact on/off switch without a label.
Switch {
    id: root

    text: ""
    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight
    padding: 0
    spacing: 0
    hoverEnabled: true

    indicator: Rectangle {
        implicitWidth: 30
        implicitHeight: 18
        x: root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: height / 2
        color: root.checked ? SystemColors.blue : Theme.primaryAt(0.15)
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.InOutQuad } }

        Rectangle {
            width: 14
            height: 14
            radius: 7
            y: 2
            x: root.checked ? parent.width - width - 2 : 2
            color: "white"
            border.width: 0.5
            border.color: Theme.primaryAt(0.15)
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
        }
    }

    contentItem: null
}
