import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvest.Views

// The onboarding's filled blue button, as wide as its column allows up to
// maximumWidth.
AbstractButton {
    id: root

    property real maximumWidth: 200
    property string systemImage: ""

    hoverEnabled: true
    topPadding: 10
    bottomPadding: 10
    leftPadding: 14
    rightPadding: 14
    Accessible.name: text
    Layout.fillWidth: true
    Layout.maximumWidth: maximumWidth
    Layout.alignment: Qt.AlignHCenter
    opacity: enabled ? 1.0 : 0.55

    // The row below, centred. (No id inside: one would make the control
    // build this item before its style could.)
    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight

        Row {
            anchors.centerIn: parent
            spacing: 6

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.systemImage.length > 0
                name: root.systemImage
                size: 11
                color: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                font.pointSize: Theme.pt(13)
                font.weight: Font.Medium
                color: "white"
            }
        }
    }

    background: Rectangle {
        radius: 8
        color: root.hovered && root.enabled ? Qt.darker(Theme.highlight, 1.08) : Theme.highlight
        Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.InOutQuad } }
    }
}
