import QtQuick
import QtQuick.Layouts

// A setting's state: label, then a coloured dot and word.
RowLayout {
    id: root

    property string label
    property bool ok
    property string okText
    property string badText
    readonly property color stateColor: ok ? Theme.live : Theme.warn
    readonly property string stateText: ok ? okText : badText

    Layout.fillWidth: true
    Text {
        text: root.label
        font.pointSize: Theme.pt(12)
        color: Theme.primaryAt(0.8)
    }
    Item { Layout.fillWidth: true }
    Row {
        spacing: 5
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6
            height: 6
            radius: 3
            color: root.stateColor
        }
        Text {
            objectName: "state"
            text: root.stateText
            font.family: Theme.mono
            font.pointSize: Theme.pt(10)
            font.letterSpacing: 0.4
            color: root.stateColor
        }
    }
}
