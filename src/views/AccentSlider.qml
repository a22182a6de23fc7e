import QtQuick
import QtQuick.Controls

// A small slider tinted with the accent; it snaps to its steps while dragged.
Slider {
    id: root

    snapMode: Slider.SnapAlways
    live: true
    implicitHeight: 16

    background: Rectangle {
        x: root.leftPadding
        y: root.topPadding + root.availableHeight / 2 - height / 2
        width: root.availableWidth
        height: 3
        radius: 1.5
        color: Theme.primaryAt(0.12)
        Rectangle {
            width: root.visualPosition * parent.width
            height: parent.height
            radius: 1.5
            color: Theme.accent
        }
    }

    handle: Rectangle {
        x: root.leftPadding + root.visualPosition * (root.availableWidth - width)
        y: root.topPadding + root.availableHeight / 2 - height / 2
        width: 12
        height: 12
        radius: 6
        color: Theme.windowBackground
        border.color: root.pressed ? Theme.accent : Theme.primaryAt(0.3)
        border.width: 1
    }
}
