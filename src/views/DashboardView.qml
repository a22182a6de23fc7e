pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvest.App

// The signed-in screen: the archive's size, the live status with its
// controls, errors and warnings, the newest uploads and a link to the web
// dashboard. Everything shown is the engine's.
Item {
    id: root

    required property SyncEngine syncEngine
    required property ViewActions actions
    // The popover's clock, so relative times stay current while shown.
    property date now: new Date()

    signal openSettings()

    readonly property bool running: syncEngine.isSyncing || syncEngine.isSyncingHistory
    // Text, colour and help are the engine's decision.
    readonly property syncStatus status: syncEngine.status
    readonly property color statusColor: Theme[status.tone]
    readonly property bool shown: visible && Window.window !== null && Window.window.visible

    implicitWidth: 340
    implicitHeight: column.implicitHeight + 28

    // Access may have been granted or taken away since the last look.
    onShownChanged: if (shown) syncEngine.refreshFullDiskAccess()
    Component.onCompleted: if (shown) syncEngine.refreshFullDiskAccess()

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.windowBackground }
            GradientStop { position: 1; color: Theme.withOpacity(Theme.windowBackground, 0.92) }
        }
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 14
        spacing: 0

        // Top bar
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.bottomMargin: 12
            RowLayout {
                spacing: 6
                Layout.alignment: Qt.AlignBaseline
                Text {
                    text: "halvest"
                    font.family: Theme.serif
                    font.pointSize: Theme.pt(14)
                    font.weight: Font.DemiBold
                    font.italic: true
                    color: Theme.primary
                }
                Text {
                    text: "—"
                    font.family: Theme.serif
                    font.pointSize: Theme.pt(13)
                    color: Theme.inkFaint
                }
                EyebrowText { text: "an index of you"; color: Theme.inkFaint }
            }
            Item { Layout.fillWidth: true }
            AbstractButton {
                id: settingsButton
                objectName: "settingsButton"
                hoverEnabled: true
                Layout.preferredWidth: 22
                Layout.preferredHeight: 22
                Accessible.name: "Settings"
                ToolTip.visible: hovered
                ToolTip.text: "Settings"
                ToolTip.delay: 600
                onClicked: root.openSettings()
                background: null
                contentItem: Item {
                    Symbol {
                        anchors.centerIn: parent
                        name: "slider.horizontal.3"
                        size: 11
                        color: Theme.primaryAt(0.55)
                    }
                }
            }
        }

        // Hero
        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.bottomMargin: 16
            RowLayout {
                spacing: 8
                Text {
                    objectName: "memoriesCount"
                    text: String(root.syncEngine.totalSynced + root.syncEngine.totalHistorySynced)
                    font.family: Theme.serif
                    font.pointSize: Theme.pt(42)
                    font.letterSpacing: -1
                    color: Theme.primary
                    Layout.alignment: Qt.AlignBaseline
                }
                Text {
                    text: "memories"
                    font.family: Theme.serif
                    font.pointSize: Theme.pt(14)
                    font.italic: true
                    color: Theme.inkFaint
                    Layout.alignment: Qt.AlignBaseline
                    Layout.bottomMargin: 6
                }
            }
            RowLayout {
                spacing: 10
                BreakdownCell {
                    objectName: "screenshotsCell"
                    count: root.syncEngine.totalSynced
                    label: "screenshots"
                    icon: "camera.viewfinder"
                }
                CellSeparator {}
                BreakdownCell {
                    objectName: "visitsCell"
                    count: root.syncEngine.totalHistorySynced
                    label: "visits"
                    icon: "link"
                }
                CellSeparator { visible: sourcesCell.visible }
                BreakdownCell {
                    id: sourcesCell
                    objectName: "sourcesCell"
                    visible: root.syncEngine.enabledBrowserProfileCount > 0
                    count: root.syncEngine.enabledBrowserProfileCount
                    label: "sources"
                    icon: "rectangle.on.rectangle"
                }
            }
        }

        // Status
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.bottomMargin: 14
            PulseDot {
                objectName: "statusDot"
                color: root.statusColor
                animating: root.status.pulsing
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text {
                    objectName: "statusText"
                    text: root.status.text
                    font.pointSize: Theme.pt(12)
                    font.weight: Font.Medium
                    color: Theme.primary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                EyebrowText {
                    objectName: "neverSynced"
                    visible: isNaN(root.syncEngine.lastSyncedAt)
                    text: "never synced"
                    color: Theme.inkFaint
                }
                RowLayout {
                    visible: !isNaN(root.syncEngine.lastSyncedAt)
                    spacing: 4
                    EyebrowText { text: "last sync"; color: Theme.inkFaint }
                    Text {
                        objectName: "lastSync"
                        text: visible ? root.actions.relativeTime(root.syncEngine.lastSyncedAt, root.now) : ""
                        font.family: Theme.mono
                        font.pointSize: Theme.pt(9.5)
                        color: Theme.inkFaint
                    }
                }
            }
            RowLayout {
                spacing: 6
                Layout.alignment: Qt.AlignTop
                IconButton {
                    objectName: "pauseButton"
                    systemName: root.syncEngine.isPaused ? "play.fill" : "pause.fill"
                    help: root.syncEngine.isPaused ? "Resume syncing" : "Pause syncing"
                    onClicked: root.syncEngine.togglePause()
                }
                IconButton {
                    objectName: "syncNowButton"
                    systemName: "arrow.clockwise"
                    help: "Sync now"
                    disabled: root.running
                    onClicked: root.syncEngine.syncNow()
                }
            }
        }

        // Error
        Rectangle {
            objectName: "errorBanner"
            visible: root.status.help.length > 0
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.bottomMargin: 10
            implicitHeight: errorRow.implicitHeight + 18
            radius: 8
            color: Theme.alarmSoft
            border.color: Theme.withOpacity(Theme.alarm, 0.25)
            border.width: 0.5
            RowLayout {
                id: errorRow
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 9
                anchors.bottomMargin: 9
                spacing: 8
                Symbol {
                    name: "exclamationmark.triangle.fill"
                    size: 10
                    color: Theme.alarm
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: 1
                }
                Text {
                    objectName: "errorText"
                    text: root.status.help
                    font.pointSize: Theme.pt(10.5)
                    color: Theme.primaryAt(0.75)
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                }
            }
        }

        // Browser history needs access
        InlineBanner {
            objectName: "fullDiskAccessCard"
            visible: root.syncEngine.enabledBrowserProfileCount > 0 && !root.syncEngine.fullDiskAccessGranted
            icon: "lock.shield"
            title: "Browser history is paused"
            detail: PlatformTexts.fullDiskAccessDetail
            cta: PlatformTexts.openSystemSettings
            onAction: root.actions.openFullDiskAccessSettings()
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.bottomMargin: 10
        }

        // Recent uploads
        Hairline {
            objectName: "recentHairline"
            visible: root.syncEngine.recentUploads.length > 0
        }
        ColumnLayout {
            objectName: "recentSection"
            visible: root.syncEngine.recentUploads.length > 0
            spacing: 8
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.bottomMargin: 12
            RowLayout {
                Layout.topMargin: 12
                Layout.fillWidth: true
                EyebrowText { text: "recent"; color: Theme.inkFaint }
                Item { Layout.fillWidth: true }
                EyebrowText {
                    objectName: "recentTotal"
                    text: root.syncEngine.recentUploads.length + " total"
                    color: Theme.inkGhost
                }
            }
            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                Repeater {
                    objectName: "recentRows"
                    // The four newest.
                    model: Math.min(root.syncEngine.recentUploads.length, 4)
                    delegate: RecentRow {
                        required property int index
                        position: index
                        upload: root.syncEngine.recentUploads[index]
                        now: root.now
                        actions: root.actions
                        Layout.fillWidth: true
                    }
                }
            }
        }

        Hairline {}

        // Footer
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 12
            Item { Layout.fillWidth: true }
            GhostButton {
                objectName: "openDashboard"
                title: "Open dashboard"
                systemImage: "arrow.up.right"
                onClicked: root.actions.openDashboard()
            }
            Item { Layout.fillWidth: true }
        }
    }
}
