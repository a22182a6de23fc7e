import QtQuick
import QtQuick.Layouts
import Halvest.Views
import Halvest.App

// Sends the user to the service's sign-in page and waits for the callback.
// The flow moves on by itself once a sign-in completes while this page shows.
Item {
    id: root

    required property SyncEngine syncEngine
    required property ViewActions actions
    readonly property bool signedIn: syncEngine.isAuthenticated

    signal continueRequested()

    ColumnLayout {
        anchors.fill: parent
        spacing: 20

        Item { Layout.fillHeight: true }

        Symbol {
            objectName: "signInSymbol"
            name: "person.crop.circle.badge.checkmark"
            size: 48
            color: root.signedIn ? Theme.success : Theme.highlight
            Layout.alignment: Qt.AlignHCenter
        }

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true

            Text {
                objectName: "signInTitle"
                text: root.signedIn ? "Signed in" : "Sign in to Halvest"
                font.pointSize: Theme.pt(18)
                font.weight: Font.DemiBold
                color: Theme.primary
                Layout.alignment: Qt.AlignHCenter
            }
            // Why the last sign-in did not hold (a keyring that is missing, a
            // revoked sign-in); the engine decides the words.
            Text {
                objectName: "signInProblem"
                visible: !root.signedIn && root.syncEngine.status.help.length > 0
                text: root.syncEngine.status.help
                font.pointSize: Theme.pt(12)
                font.weight: Font.Medium
                color: Theme.caution
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.leftMargin: 50
                Layout.rightMargin: 50
            }
            Text {
                objectName: "signInExplanation"
                text: root.signedIn
                      ? "You're connected. Continue to grant access to your screenshots and browser history."
                      : "We'll open " + root.actions.serviceHost + " in your browser. Sign in with a magic link, and we'll hand the session back here automatically."
                font.pointSize: Theme.pt(12)
                color: Theme.inkFaint
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.leftMargin: 50
                Layout.rightMargin: 50
            }
        }

        PrimaryButton {
            objectName: "continueButton"
            visible: root.signedIn
            text: "Continue"
            maximumWidth: 200
            onClicked: root.continueRequested()
        }

        PrimaryButton {
            objectName: "signInButton"
            visible: !root.signedIn
            text: "Sign in with Halvest"
            systemImage: "arrow.up.right"
            maximumWidth: 220
            onClicked: root.actions.openSignIn()
        }

        Text {
            objectName: "waitingLine"
            visible: !root.signedIn
            text: "Waiting for sign-in to complete…"
            font.pointSize: Theme.pt(11)
            color: Theme.inkGhost
            Layout.alignment: Qt.AlignHCenter
        }

        Item { Layout.preferredHeight: 24 }
    }
}
