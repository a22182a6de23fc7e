import QtQuick
import QtQuick.Layouts
import Halvest.Views

// A small dot and a word on the state of an access.
RowLayout {
    id: root

    property bool granted: false
    property string text

    spacing: 6

    Rectangle {
        objectName: "statusDot"
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: root.granted ? Theme.success : Theme.caution
    }
    Text {
        objectName: "statusText"
        text: root.text
        font.pointSize: Theme.pt(11)
        color: Theme.inkFaint
    }
}
