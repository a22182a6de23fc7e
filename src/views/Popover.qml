import QtQuick
import Halvest.App

// The tray panel: the sign-in screen while signed out, otherwise the
// dashboard or the settings.
Item {
    id: root

    required property SyncEngine syncEngine
    required property ViewActions actions
    property bool showSettings: false
    // One clock for every relative time, ticking only while shown.
    property date now: new Date()
    readonly property Item currentScreen: screen.item as Item

    width: 340
    implicitWidth: 340
    implicitHeight: currentScreen ? currentScreen.implicitHeight : 0

    Timer {
        interval: 1000
        repeat: true
        triggeredOnStart: true
        running: root.Window.window !== null && root.Window.window.visible
        onTriggered: root.now = new Date()
    }

    Loader {
        id: screen
        width: root.width
        // A focus scope: lets the screen's own focused control (the sign-in
        // button) take the keyboard.
        focus: true
        sourceComponent: !root.syncEngine.isAuthenticated ? login : root.showSettings ? settings : dashboard
    }

    // The screens read this file's properties by id. Only this file's Loader
    // makes them, but qmllint cannot know that without binding the components
    // to this file (pragma ComponentBehavior: Bound), which Qt 6.4's Loader
    // refuses to instantiate.
    // qmllint disable unqualified
    Component {
        id: login
        LoginView {
            syncEngine: root.syncEngine
            actions: root.actions
        }
    }

    Component {
        id: dashboard
        DashboardView {
            syncEngine: root.syncEngine
            actions: root.actions
            now: root.now
            onOpenSettings: root.showSettings = true
        }
    }

    Component {
        id: settings
        SettingsView {
            syncEngine: root.syncEngine
            actions: root.actions
            onBack: root.showSettings = false
        }
    }
    // qmllint enable unqualified
}
