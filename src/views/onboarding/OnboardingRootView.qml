import QtQuick
import QtQuick.Layouts
import Halvest.Views
import Halvest.App

// The onboarding window's content: one bar per page, filled up to the page
// shown, over the current page.
Rectangle {
    id: root

    required property SyncEngine syncEngine
    required property ViewActions actions
    required property OnboardingFlow flow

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

                // Reads root by id as the pages below do (see there).
                Rectangle {
                    required property int index
                    readonly property bool reached: index <= root.flow.step // qmllint disable unqualified

                    objectName: "progressBar" + index
                    implicitHeight: 4
                    radius: 2
                    color: reached ? Theme.highlight : Theme.primaryAt(0.09)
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

    // The pages read this file's properties by id. Only this file's Loader
    // makes them, but qmllint cannot know that without binding the components
    // to this file (pragma ComponentBehavior: Bound), which Qt 6.4's Loader
    // refuses to instantiate.
    // qmllint disable unqualified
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
    // qmllint enable unqualified
}
