import QtQuick
import QtQuick.Layouts
import Halvest.App

// One of the newest uploads: its place in the list, kind, size and age.
RowLayout {
    id: root

    required property int position
    required property recentUpload upload
    required property date now
    required property ViewActions actions

    spacing: 10
    Text {
        objectName: "rowNumber"
        text: (root.position + 1 < 10 ? "0" : "") + (root.position + 1)
        font.family: Theme.mono
        font.pointSize: Theme.pt(9)
        font.weight: Font.Medium
        color: Theme.inkGhost
        Layout.preferredWidth: 18
    }
    Item {
        Layout.preferredWidth: 12
        implicitHeight: icon.implicitHeight
        Symbol {
            id: icon
            name: "photo.fill.on.rectangle.fill"
            size: 10
            color: Theme.inkFaint
        }
    }
    Text {
        text: "Screenshot"
        font.pointSize: Theme.pt(11)
        color: Theme.primaryAt(0.82)
    }
    Item { Layout.fillWidth: true }
    Text {
        objectName: "dimensions"
        text: root.upload.width + "×" + root.upload.height
        font.family: Theme.mono
        font.pointSize: Theme.pt(9.5)
        color: Theme.inkGhost
    }
    Text {
        objectName: "age"
        text: root.actions.relativeTime(root.upload.date, root.now)
        font.family: Theme.mono
        font.pointSize: Theme.pt(9.5)
        color: Theme.inkFaint
    }
}
