pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvest.Views
import Halvest.App

// The browser profiles found on this computer, each with a switch; "Finish"
// saves the switched-on ones and starts importing their history, "Skip"
// saves nothing.
Item {
    id: root

    required property OnboardingFlow flow
    readonly property BrowserProfilesModel profiles: flow.browserProfiles

    signal continueRequested()

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 14
        spacing: 14

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20

            Symbol {
                name: "safari.fill"
                size: 34
                color: Theme.highlight
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                text: "Choose which browsers to include"
                font.pointSize: Theme.pt(17)
                font.weight: Font.DemiBold
                color: Theme.primary
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                text: "We'll import the last 30 days of history and keep it in sync. You can change this later in Settings."
                font.pointSize: Theme.pt(11)
                color: Theme.inkFaint
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.leftMargin: 40
                Layout.rightMargin: 40
            }
        }

        ColumnLayout {
            objectName: "emptyState"
            visible: root.profiles.count === 0
            spacing: 8
            Layout.fillWidth: true
            Layout.fillHeight: true

            Item { Layout.fillHeight: true }
            Symbol {
                name: "questionmark.folder"
                size: 28
                color: Theme.inkFaint
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                text: "No browsers detected"
                font.pointSize: Theme.pt(13)
                font.weight: Font.DemiBold
                color: Theme.primary
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                text: "We couldn't find any supported browser profiles. " + PlatformTexts.fullDiskAccessReminder
                font.pointSize: Theme.pt(11)
                color: Theme.inkFaint
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.leftMargin: 40
                Layout.rightMargin: 40
            }
            Item { Layout.fillHeight: true }
        }

        ListView {
            id: list
            objectName: "profileList"
            visible: root.profiles.count > 0
            model: root.profiles
            spacing: 6
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            leftMargin: 24
            rightMargin: 24
            topMargin: 4
            bottomMargin: 4
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

            delegate: Rectangle {
                id: row

                required property int index
                required property string profileId
                required property string displayName
                required property string browserName
                required property string symbol
                required property bool isSelected

                objectName: "profileRow:" + profileId
                width: list.width - list.leftMargin - list.rightMargin
                implicitHeight: rowContent.implicitHeight + 16
                radius: 8
                color: Theme.primaryAt(0.027)

                RowLayout {
                    id: rowContent
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    spacing: 12

                    Item {
                        implicitWidth: 22
                        implicitHeight: rowSymbol.implicitHeight
                        Symbol {
                            id: rowSymbol
                            anchors.centerIn: parent
                            name: row.symbol
                            size: 16
                            color: Theme.highlight
                        }
                    }
                    ColumnLayout {
                        spacing: 2
                        Layout.fillWidth: true
                        Text {
                            objectName: "profileName"
                            text: row.displayName
                            font.pointSize: Theme.pt(12)
                            font.weight: Font.Medium
                            color: Theme.primary
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Text {
                            objectName: "browserName"
                            text: row.browserName
                            font.pointSize: Theme.pt(10)
                            color: Theme.inkGhost
                        }
                    }
                    SmallSwitch {
                        objectName: "profileSwitch:" + row.profileId
                        checked: row.isSelected
                        Accessible.name: row.displayName
                        onToggled: root.profiles.setSelected(row.index, checked)
                    }
                }
            }
        }

        Rectangle {
            color: Theme.hairline
            Layout.fillWidth: true
            Layout.preferredHeight: 1
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.bottomMargin: 18

            TextButton {
                objectName: "skipButton"
                text: "Skip"
                pointSize: 12
                onClicked: root.continueRequested()
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "selectionText"
                text: root.profiles.selectedCount === 0 ? "Select any browsers you'd like to sync"
                                                        : root.profiles.selectedCount + " selected"
                font.pointSize: Theme.pt(11)
                color: Theme.inkGhost
            }
            Item { Layout.fillWidth: true }
            PrimaryButton {
                objectName: "finishButton"
                text: root.profiles.isSaving ? "Saving…" : "Finish"
                enabled: !root.profiles.isSaving
                topPadding: 8
                bottomPadding: 8
                Layout.fillWidth: false
                Layout.minimumWidth: 90
                onClicked: root.profiles.saveAndContinue()
            }
        }
    }
}
