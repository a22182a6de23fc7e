import QtQuick
import QtQuick.Layouts

// One count of the dashboard's breakdown row: symbol, number, label.
RowLayout {
    id: root

    property double count
    property string label
    property string icon

    spacing: 5
    Symbol {
        name: root.icon
        size: 9
        color: Theme.inkGhost
    }
    Text {
        objectName: "count"
        text: String(root.count)
        font.family: Theme.mono
        font.pointSize: Theme.pt(11)
        font.weight: Font.Medium
        color: Theme.primary
    }
    Text {
        text: root.label
        font.pointSize: Theme.pt(10)
        color: Theme.inkFaint
    }
}
