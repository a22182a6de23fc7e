import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Halvest.App

// The signed-out screen: what Halvest is, why the user was signed out when
// there is a reason, and one button to the service's sign-in page in the
// browser.
Rectangle {
    id: root

    required property SyncEngine syncEngine
    required property ViewActions actions
    readonly property bool hovering: signInButton.hovered

    color: Theme.windowBackground
    implicitWidth: 340
    implicitHeight: column.implicitHeight + 32

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 16
        spacing: 0

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.bottomMargin: 16

            EyebrowText {
                text: "est. ∞ · a personal archive"
                color: Theme.inkFaint
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Text {
                text: "halvest"
                font.family: Theme.serif
                font.pointSize: Theme.pt(30)
                font.italic: true
                font.letterSpacing: -0.5
                color: Theme.primary
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }
            Rectangle {
                color: Theme.accent
                Layout.preferredWidth: 34
                Layout.preferredHeight: 1.5
                Layout.alignment: Qt.AlignHCenter
            }
        }

        Hairline {
            Layout.leftMargin: 18
            Layout.rightMargin: 18
        }

        ColumnLayout {
            spacing: 14
            Layout.fillWidth: true

            Text {
                objectName: "tagline"
                text: "Everything you see, read, and return to — indexed on your machine, searchable when you need it back."
                font.family: Theme.serif
                font.pointSize: Theme.pt(12.5)
                font.italic: true
                color: Theme.primaryAt(0.72)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.leftMargin: 22
                Layout.rightMargin: 22
                Layout.topMargin: 12
            }

            // Why the user is here again (a revoked sign-in, a keyring that
            // is missing); the engine decides the words.
            Rectangle {
                objectName: "signInNotice"
                visible: root.syncEngine.status.help.length > 0
                Layout.fillWidth: true
                Layout.leftMargin: 22
                Layout.rightMargin: 22
                implicitHeight: noticeRow.implicitHeight + 18
                radius: 8
                color: Theme.alarmSoft
                border.color: Theme.withOpacity(Theme.alarm, 0.25)
                border.width: 0.5
                RowLayout {
                    id: noticeRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 9
                    anchors.bottomMargin: 9
                    spacing: 8
                    Symbol {
                        name: "exclamationmark.triangle.fill"
                        size: 10
                        color: Theme[root.syncEngine.status.tone]
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 1
                    }
                    Text {
                        objectName: "signInNoticeText"
                        text: root.syncEngine.status.help
                        font.pointSize: Theme.pt(10.5)
                        color: Theme.primaryAt(0.75)
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }

            AbstractButton {
                id: signInButton
                objectName: "signInButton"
                hoverEnabled: true
                // Enter or space signs in when the popover opens.
                focus: true
                text: "Sign in to continue"
                Layout.fillWidth: true
                Layout.leftMargin: 22
                Layout.rightMargin: 22
                topPadding: 11
                bottomPadding: 11
                scale: root.hovering ? 1.01 : 1.0
                Behavior on scale { NumberAnimation { duration: 140; easing.type: Easing.InOutQuad } }
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onClicked: root.actions.openSignIn()

                // The row below, centred. (No id inside: one would make
                // the control build this item before its style could.)
                contentItem: Item {
                    implicitWidth: children[0].implicitWidth
                    implicitHeight: children[0].implicitHeight
                    Row {
                        anchors.centerIn: parent
                        spacing: 8
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: signInButton.text
                            font.pointSize: Theme.pt(12.5)
                            font.weight: Font.DemiBold
                            color: Theme.windowBackground
                        }
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "arrow.up.right"
                            size: 10
                            color: Theme.windowBackground
                        }
                    }
                }

                background: Rectangle {
                    radius: 7
                    gradient: Gradient {
                        GradientStop { position: 0; color: Theme.primaryAt(0.95) }
                        GradientStop { position: 1; color: Theme.primaryAt(0.85) }
                    }
                    Rectangle {
                        objectName: "hoverRing"
                        anchors.fill: parent
                        radius: 7
                        color: "transparent"
                        border.width: 1.5
                        border.color: Theme.accent
                        opacity: root.hovering ? 0.7 : 0
                        Behavior on opacity { NumberAnimation { duration: 140; easing.type: Easing.InOutQuad } }
                    }
                }
            }

            RowLayout {
                spacing: 4
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 2
                EyebrowText { text: "opens"; color: Theme.inkFaint }
                Text {
                    objectName: "serviceHost"
                    text: root.actions.serviceHost
                    font.family: Theme.mono
                    font.pointSize: Theme.pt(9)
                    color: Theme.inkFaint
                }
                EyebrowText { text: "in your browser"; color: Theme.inkFaint }
            }
        }
    }
}
