import QtQuick
import QtQuick.Layouts
import Halvest.Views
import Halvest.App

// Explains why Halvest needs to read the browsers' profile folders and shows
// whether it can. While the page shows, the flow checks again every few
// seconds; the page never moves on by itself.
Item {
    id: root

    required property SyncEngine syncEngine
    required property ViewActions actions
    readonly property bool granted: syncEngine.fullDiskAccessGranted

    signal continueRequested()

    ColumnLayout {
        anchors.fill: parent
        spacing: 18

        Item { Layout.fillHeight: true }

        Symbol {
            objectName: "accessSymbol"
            name: "lock.shield"
            size: 48
            color: root.granted ? Theme.success : Theme.highlight
            Layout.alignment: Qt.AlignHCenter
        }

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true

            Text {
                text: "Allow browser history access"
                font.pointSize: Theme.pt(18)
                font.weight: Font.DemiBold
                color: Theme.primary
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                objectName: "accessExplanation"
                text: PlatformTexts.fullDiskAccessExplanation
                textFormat: Text.MarkdownText
                font.pointSize: Theme.pt(12)
                color: Theme.inkFaint
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.leftMargin: 40
                Layout.rightMargin: 40
            }
        }

        ColumnLayout {
            spacing: 6
            Layout.alignment: Qt.AlignHCenter
            Layout.leftMargin: 40
            Layout.rightMargin: 40

            Repeater {
                model: [
                    { symbol: "1.circle.fill", text: PlatformTexts.clickOpenSystemSettings },
                    { symbol: "2.circle.fill", text: PlatformTexts.enableFullDiskAccess },
                    { symbol: "3.circle.fill", text: "Return here — we'll detect it automatically" }
                ]

                RowLayout {
                    id: step

                    required property var modelData

                    spacing: 6

                    Symbol {
                        name: step.modelData.symbol
                        size: 12
                        color: Theme.primary
                    }
                    Text {
                        text: step.modelData.text
                        textFormat: Text.MarkdownText
                        font.pointSize: Theme.pt(12)
                        color: Theme.primary
                    }
                }
            }
        }

        StatusPill {
            granted: root.granted
            text: root.granted ? PlatformTexts.fullDiskAccessGranted : "Not granted yet"
            Layout.alignment: Qt.AlignHCenter
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            spacing: 12
            Layout.alignment: Qt.AlignHCenter

            TextButton {
                objectName: "skipButton"
                text: "Skip for now"
                pointSize: 12
                onClicked: root.continueRequested()
            }
            PrimaryButton {
                objectName: "continueButton"
                visible: root.granted
                text: "Continue"
                maximumWidth: 180
                Layout.preferredWidth: 180
                onClicked: root.continueRequested()
            }
            PrimaryButton {
                objectName: "openSettingsButton"
                visible: !root.granted
                text: PlatformTexts.openSystemSettings
                maximumWidth: 200
                Layout.preferredWidth: 200
                onClicked: root.actions.openFullDiskAccessSettings()
            }
        }

        Item { Layout.preferredHeight: 24 }
    }
}
