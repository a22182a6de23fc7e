import QtQuick
import QtQuick.Layouts

Rectangle {
    color: Theme.hairline
    Layout.preferredWidth: 0.5
    Layout.preferredHeight: 14
}
