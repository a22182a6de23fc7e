import QtQuick

// A named symbol, tinted in one colour (see the "symbol" image provider).
Item {
    id: root

    property string name
    property color color: Theme.primary
    property real size: 10

    implicitWidth: Math.round(size * 1.25)
    implicitHeight: implicitWidth

    Image {
        anchors.fill: parent
        sourceSize.width: root.implicitWidth * 2
        sourceSize.height: root.implicitHeight * 2
        fillMode: Image.PreserveAspectFit
        smooth: true
        source: root.name.length > 0 ? "image://symbol/" + root.name + "/" + String(root.color).replace("#", "") : ""
    }
}
