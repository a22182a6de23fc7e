pragma Singleton

import QtQuick

// Texts that would name places of another desktop, in the words that fit
// this one. Every other text stands in its view.
QtObject {
    readonly property string fullDiskAccessDetail: "Allow Halvest to read your browsers' profile folders so we can import their history."
    readonly property string openSystemSettings: "Open Settings"
    readonly property string fullDiskAccessRow: "Browser data access"
    readonly property string fullDiskAccessGranted: "Browser data access granted"
    readonly property string openFullDiskAccessSettings: "Open browser data settings"
    readonly property string photosAccessRow: "Screenshots access"
    readonly property string screenshotsSource: "Screenshots from your Screenshots folder"
    readonly property string historySource: "Browser history from Chrome, Firefox, Chromium, and more"
    readonly property string photosExplanation: "Halvest reads screenshots from your Screenshots folder and summarises them with AI. We never touch any other pictures."
    readonly property string grantPhotosAccess: "Grant Screenshots Access"
    readonly property string fullDiskAccessExplanation: "To read Chrome, Firefox, and other browsers' history, Halvest needs **read access to their profile folders**. Your history never leaves your computer without you choosing which browsers to include in the next step."
    readonly property string clickOpenSystemSettings: "Click **Open Settings** below"
    readonly property string enableFullDiskAccess: "Allow **Halvest** to read your browsers' profile folders"
    readonly property string fullDiskAccessReminder: "If you haven't allowed browser data access yet, go back and enable it for Halvest."
}
