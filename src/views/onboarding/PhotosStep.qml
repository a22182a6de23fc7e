import QtQuick
import QtQuick.Layouts
import Halvest.Views
import Halvest.App

// Asks for access to the screenshots folder and shows the answer; once
// granted the flow moves on by itself.
Item {
    id: root

    required property SyncEngine syncEngine
    required property OnboardingFlow flow
    readonly property bool granted: syncEngine.photosAccessGranted
    readonly property bool requesting: flow.isRequestingScreenshotAccess

    signal continueRequested()

    ColumnLayout {
        anchors.fill: parent
        spacing: 20

        Item { Layout.fillHeight: true }

        Symbol {
            objectName: "photosSymbol"
            name: "photo.on.rectangle.angled"
            size: 48
            color: root.granted ? Theme.success : Theme.highlight
            Layout.alignment: Qt.AlignHCenter
        }

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true

            Text {
                text: "Access your screenshots"
                font.pointSize: Theme.pt(18)
                font.weight: Font.DemiBold
                color: Theme.primary
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                text: PlatformTexts.photosExplanation
                font.pointSize: Theme.pt(12)
                color: Theme.inkFaint
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.leftMargin: 50
                Layout.rightMargin: 50
            }
        }

        StatusPill {
            granted: root.granted
            text: root.granted ? "Access granted" : "Access required"
            Layout.alignment: Qt.AlignHCenter
        }

        PrimaryButton {
            objectName: "continueButton"
            visible: root.granted
            text: "Continue"
            maximumWidth: 200
            onClicked: root.continueRequested()
        }

        ColumnLayout {
            visible: !root.granted
            spacing: 20
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignHCenter

            PrimaryButton {
                objectName: "grantButton"
                text: root.requesting ? "Requesting…" : PlatformTexts.grantPhotosAccess
                enabled: !root.requesting
                maximumWidth: 220
                onClicked: root.flow.requestScreenshotAccess()
            }
            TextButton {
                objectName: "skipButton"
                text: "Skip for now"
                pointSize: 11
                ink: Theme.inkGhost
                Layout.alignment: Qt.AlignHCenter
                onClicked: root.continueRequested()
            }
        }

        Item { Layout.preferredHeight: 24 }
    }
}
