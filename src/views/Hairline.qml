import QtQuick
import QtQuick.Layouts

Rectangle {
    color: Theme.rule
    implicitHeight: 0.5
    Layout.fillWidth: true
    Layout.preferredHeight: 0.5
}
