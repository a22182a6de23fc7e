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
    // Room for the underline below the label.
    bottomPadding: 2
    text: title
    Accessible.name: title

    contentItem: Row {
        spacing: 4

        Text {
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

    background: Item {
        Rectangle {
            objectName: "underline"
            x: root.leftPadding
            y: root.topPadding + root.contentItem.implicitHeight + 1
            width: root.contentItem.implicitWidth
            height: 1
            color: Theme.accent
            opacity: root.hovering ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
        }
    }
}
