import QtQuick
import QtQuick.Controls

// A text link that underlines itself in the accent colour on hover.
AbstractButton {
    id: root

    property string title
    property string systemImage: ""
    readonly property bool hovering: hovered

    readonly property color ink: hovering ? Theme.accent : Theme.primaryAt(0.7)

    hoverEnabled: true
    padding: 0
    text: title
    Accessible.name: title

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight + 2

        Row {
            id: label
            spacing: 4

            Text {
                id: titleText
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                font.pointSize: Theme.pt(11)
                font.weight: Font.Medium
                color: root.ink
                Behavior on color { ColorAnimation { duration: 120; easing.type: Easing.InOutQuad } }
            }

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.systemImage.length > 0
                name: root.systemImage
                size: 9
                color: root.ink
            }
        }

        Rectangle {
            objectName: "underline"
            x: label.x
            y: label.y + label.height + 1
            width: label.width
            height: 1
            color: Theme.accent
            opacity: root.hovering ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
        }
    }

    background: null
}
