import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvest.App

// The second screen: who is signed in and where, launch at login, the sync
// interval, the state of both sources, sign-out with a confirmation, and quit.
Item {
    id: root

    required property SyncEngine syncEngine
    required property ViewActions actions
    property bool confirmingSignOut: false
    readonly property bool shown: visible && Window.window !== null && Window.window.visible

    signal back()

    implicitWidth: 340
    implicitHeight: column.implicitHeight + 28

    onShownChanged: {
        if (shown)
            syncEngine.refreshFullDiskAccess()
        else
            confirmingSignOut = false
    }
    Component.onCompleted: if (shown) syncEngine.refreshFullDiskAccess()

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
            AbstractButton {
                objectName: "backButton"
                hoverEnabled: true
                text: "back"
                Layout.preferredWidth: 44
                onClicked: root.back()
                background: null
                contentItem: Row {
                    spacing: 4
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.left"
                        size: 10
                        color: Theme.primaryAt(0.7)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "back"
                        font.pointSize: Theme.pt(11)
                        font.weight: Font.Medium
                        color: Theme.primaryAt(0.7)
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Text {
                text: "settings"
                font.family: Theme.serif
                font.pointSize: Theme.pt(14)
                font.weight: Font.DemiBold
                font.italic: true
                color: Theme.primary
            }
            Item { Layout.fillWidth: true }
            Item { Layout.preferredWidth: 44 }
        }

        Hairline {
            Layout.leftMargin: 18
            Layout.rightMargin: 18
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(sections.implicitHeight, 420)
            contentWidth: availableWidth
            ScrollBar.vertical.policy: sections.implicitHeight > 420 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            ColumnLayout {
                id: sections
                width: scroll.availableWidth
                spacing: 0

                // general
                SettingsSection {
                    title: "general"
                    rowSpacing: 14
                    Layout.topMargin: 18
                    RowLayout {
                        Layout.fillWidth: true
                        ColumnLayout {
                            spacing: 2
                            Text {
                                text: "Launch at login"
                                font.pointSize: Theme.pt(12)
                                font.weight: Font.Medium
                                color: Theme.primary
                            }
                            Text {
                                text: "Start Halvest when you log in"
                                font.pointSize: Theme.pt(10)
                                color: Theme.inkFaint
                            }
                        }
                        Item { Layout.fillWidth: true }
                        SmallSwitch {
                            id: launchSwitch
                            objectName: "launchAtLogin"
                            checked: root.syncEngine.launchAtLogin
                            onToggled: {
                                root.syncEngine.setLaunchAtLogin(checked)
                                // The engine's answer decides, also when registering fails.
                                checked = Qt.binding(function () { return root.syncEngine.launchAtLogin })
                            }
                        }
                    }
                    ColumnLayout {
                        spacing: 6
                        Layout.fillWidth: true
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                text: "Sync interval"
                                font.pointSize: Theme.pt(12)
                                color: Theme.primaryAt(0.8)
                            }
                            Item { Layout.fillWidth: true }
                            Text {
                                objectName: "intervalText"
                                text: Math.trunc(root.syncEngine.syncInterval / 60) + " min"
                                font.family: Theme.mono
                                font.pointSize: Theme.pt(11)
                                font.weight: Font.Medium
                                color: Theme.primary
                            }
                        }
                        AccentSlider {
                            objectName: "intervalSlider"
                            Layout.fillWidth: true
                            from: 5
                            to: 60
                            stepSize: 5
                            value: root.syncEngine.syncInterval / 60
                            onMoved: {
                                if (value * 60 !== root.syncEngine.syncInterval)
                                    root.syncEngine.syncInterval = value * 60
                            }
                        }
                    }
                }

                SectionRule {}

                SettingsSection {
                    title: "screenshots"
                    rowSpacing: 12
                    StatusRow {
                        objectName: "photosAccessRow"
                        label: PlatformTexts.photosAccessRow
                        ok: root.syncEngine.photosAccessGranted
                        okText: "granted"
                        badText: "denied"
                    }
                    DataRow {
                        objectName: "indexedRow"
                        label: "Indexed"
                        value: String(root.syncEngine.totalSynced)
                    }
                }

                SectionRule {}

                SettingsSection {
                    title: "browser history"
                    rowSpacing: 12
                    Layout.bottomMargin: 18
                    StatusRow {
                        objectName: "fullDiskAccessRow"
                        label: PlatformTexts.fullDiskAccessRow
                        ok: root.syncEngine.fullDiskAccessGranted
                        okText: "granted"
                        badText: "required"
                    }
                    GhostButton {
                        objectName: "openFullDiskAccessSettings"
                        visible: !root.syncEngine.fullDiskAccessGranted
                        title: PlatformTexts.openFullDiskAccessSettings
                        systemImage: "arrow.up.right"
                        onClicked: root.actions.openFullDiskAccessSettings()
                    }
                    DataRow {
                        objectName: "sourcesRow"
                        label: "Sources"
                        value: String(root.syncEngine.enabledBrowserProfileCount)
                    }
                    DataRow {
                        objectName: "visitsRow"
                        label: "Visits indexed"
                        value: String(root.syncEngine.totalHistorySynced)
                    }
                    GhostButton {
                        objectName: "manageProfiles"
                        title: "Manage browser profiles"
                        systemImage: "arrow.up.right"
                        onClicked: root.actions.showOnboarding()
                    }
                }
            }
        }

        Hairline {
            Layout.leftMargin: 18
            Layout.rightMargin: 18
        }

        // Who is signed in, and to which service: beside "Sign out", which
        // it concerns, and outside the scrolled settings.
        RowLayout {
            objectName: "account"
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 12
            spacing: 12
            Text {
                objectName: "signedInAs"
                Layout.fillWidth: true
                elide: Text.ElideRight
                text: root.syncEngine.signedInAs
                font.pointSize: Theme.pt(11)
                font.weight: Font.Medium
                color: Theme.primaryAt(0.8)
            }
            Text {
                objectName: "serviceAddress"
                text: root.syncEngine.serviceAddress
                font.family: Theme.mono
                font.pointSize: Theme.pt(10)
                color: Theme.inkFaint
            }
        }

        // Footer
        RowLayout {
            objectName: "footer"
            Layout.fillWidth: true
            Layout.leftMargin: 18
            Layout.rightMargin: 18
            Layout.topMargin: 10
            Layout.preferredHeight: 20

            AbstractButton {
                objectName: "signOut"
                visible: !root.confirmingSignOut
                text: "Sign out"
                onClicked: root.confirmingSignOut = true
                background: null
                contentItem: Text {
                    text: "Sign out"
                    font.pointSize: Theme.pt(11)
                    font.weight: Font.Medium
                    color: Theme.alarm
                }
            }
            Text {
                visible: root.confirmingSignOut
                text: "Sign out?"
                font.pointSize: Theme.pt(11)
                color: Theme.inkFaint
            }
            Item { Layout.fillWidth: true }
            AbstractButton {
                objectName: "quit"
                visible: !root.confirmingSignOut
                text: "Quit Halvest"
                onClicked: root.actions.quit()
                background: null
                contentItem: Text {
                    text: "Quit Halvest"
                    font.pointSize: Theme.pt(11)
                    color: Theme.inkFaint
                }
            }
            GhostButton {
                objectName: "cancelSignOut"
                visible: root.confirmingSignOut
                title: "Cancel"
                onClicked: root.confirmingSignOut = false
            }
            GhostButton {
                objectName: "confirmSignOut"
                visible: root.confirmingSignOut
                title: "Confirm"
                onClicked: {
                    // Leaving first: signing out replaces this screen at once.
                    const engine = root.syncEngine
                    root.back()
                    engine.signOut()
                }
            }
        }
    }
}
