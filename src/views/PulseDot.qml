import QtQuick

// A status dot whose halo pulses while animating. The pulse starts when the
// dot appears (or its window is shown again) with animating set; a dot that
// appeared still stays still until it appears anew.
Item {
    id: root

    property color color: Theme.live
    property bool animating: false
    property bool pulsing: false

    readonly property bool shown: visible && Window.window !== null && Window.window.visible
    readonly property bool haloRunning: pulse.running

    implicitWidth: 14
    implicitHeight: 14

    onShownChanged: pulsing = shown && animating
    Component.onCompleted: pulsing = shown && animating

    Rectangle {
        id: halo
        anchors.centerIn: parent
        width: 14
        height: 14
        radius: 7
        color: Theme.withOpacity(root.color, 0.25)
        scale: 0.9
        opacity: 0.9
    }

    Rectangle {
        anchors.centerIn: parent
        width: 6
        height: 6
        radius: 3
        color: root.color
    }

    ParallelAnimation {
        id: pulse
        running: root.animating && root.pulsing && root.shown
        loops: Animation.Infinite
        onRunningChanged: {
            if (!running) {
                halo.scale = 0.9
                halo.opacity = 0.9
            }
        }
        NumberAnimation { target: halo; property: "scale"; from: 0.9; to: 1.35; duration: 1400; easing.type: Easing.OutQuad }
        NumberAnimation { target: halo; property: "opacity"; from: 0.9; to: 0; duration: 1400; easing.type: Easing.OutQuad }
    }
}
