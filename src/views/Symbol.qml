import QtQuick

// A named symbol, tinted in one colour (see the "symbol" image provider).
Image {
    id: root

    property string name
    property color color: Theme.primary
    property real size: 10

    implicitWidth: Math.round(size * 1.25)
    implicitHeight: implicitWidth
    sourceSize: Qt.size(implicitWidth * 2, implicitHeight * 2)
    fillMode: Image.PreserveAspectFit
    smooth: true
    source: name.length > 0 ? "image://symbol/" + name + "/" + String(color).replace("#", "") : ""
}
