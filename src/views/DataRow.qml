import QtQuick
import QtQuick.Layouts

RowLayout {
    id: root

    property string label
    property string value

    Layout.fillWidth: true
    Text {
        text: root.label
        font.pointSize: Theme.pt(12)
        color: Theme.primaryAt(0.8)
    }
    Item { Layout.fillWidth: true }
    Text {
        objectName: "value"
        text: root.value
        font.family: Theme.mono
        font.pointSize: Theme.pt(11)
        font.weight: Font.Medium
        color: Theme.primaryAt(0.85)
    }
}
