import QtQuick
import QtQuick.Layouts

// A titled group of settings rows.
ColumnLayout {
    id: root

    property string title
    property real rowSpacing: 12
    default property alias rows: inner.data

    spacing: 10
    Layout.fillWidth: true
    Layout.topMargin: 6
    Layout.bottomMargin: 6

    EyebrowText {
        text: root.title
        color: Theme.inkFaint
        Layout.leftMargin: 18
        Layout.rightMargin: 18
        Layout.bottomMargin: 2
    }
    ColumnLayout {
        id: inner
        spacing: root.rowSpacing
        Layout.fillWidth: true
        Layout.leftMargin: 18
        Layout.rightMargin: 18
    }
}
