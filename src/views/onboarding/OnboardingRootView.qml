import QtQuick
import QtQuick.Layouts
import Halvest.Views

// The onboarding window's content: one bar per page, filled up to the page
// shown, over the current page.
Rectangle {
    id: root

    required property QtObject syncEngine
    required property QtObject actions
    required property QtObject flow

    implicitWidth: 520
    implicitHeight: 540
    color: Theme.windowBackground

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "progressHeader"
            spacing: 8
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            Layout.topMargin: 14
            Layout.bottomMargin: 14

            Repeater {
                model: root.flow.stepCount

                Rectangle {
                    required property int index
                    readonly property bool reached: index <= root.flow.step

                    objectName: "progressBar" + index
                    implicitHeight: 4
                    radius: 2
                    color: reached ? SystemColors.blue : Theme.withOpacity(SystemColors.secondary, 0.2 * SystemColors.secondary.a)
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    Behavior on color { ColorAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                }
            }
        }

        Rectangle {
            color: Theme.hairline
            Layout.fillWidth: true
            Layout.preferredHeight: 1
        }

        Loader {
            id: page
            Layout.fillWidth: true
            Layout.fillHeight: true
            // A new page instance for every step, so no page keeps state
            // from an earlier visit.
            sourceComponent: [welcome, signIn, photos, fullDiskAccess, browserProfiles][root.flow.step]
        }
    }

    Component {
        id: welcome
        WelcomeStep {
            objectName: "welcomeStep"
            onContinueRequested: root.flow.advance(0)
        }
    }

    Component {
        id: signIn
        SignInStep {
            objectName: "signInStep"
            syncEngine: root.syncEngine
            actions: root.actions
            onContinueRequested: root.flow.advance(1)
        }
    }

    Component {
        id: photos
        PhotosStep {
            objectName: "photosStep"
            syncEngine: root.syncEngine
            flow: root.flow
            onContinueRequested: root.flow.advance(2)
        }
    }

    Component {
        id: fullDiskAccess
        FullDiskAccessStep {
            objectName: "fullDiskAccessStep"
            syncEngine: root.syncEngine
            actions: root.actions
            onContinueRequested: root.flow.advance(3)
        }
    }

    Component {
        id: browserProfiles
        BrowserProfilesStep {
            objectName: "browserProfilesStep"
            flow: root.flow
            onContinueRequested: root.flow.advance(4)
        }
    }
}
