import QtQuick
import QtQuick.Layouts
import Halvest.Views

// What Halvest does, and one button to begin.
Item {
    id: root

    signal continueRequested()

    ColumnLayout {
        anchors.fill: parent
        spacing: 20

        Item { Layout.fillHeight: true }

        Symbol {
            name: "sparkles.rectangle.stack"
            size: 56
            color: Theme.highlight
            Layout.alignment: Qt.AlignHCenter
        }

        ColumnLayout {
            spacing: 10
            Layout.fillWidth: true

            Text {
                text: "Your memory, unified."
                font.pointSize: Theme.pt(22)
                font.weight: Font.DemiBold
                color: Theme.primary
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                objectName: "welcomeExplanation"
                text: "Halvest quietly collects your screenshots and browser history, turns them into searchable memories, and plots them on a living map of what you've been thinking about."
                font.pointSize: Theme.pt(13)
                color: Theme.inkFaint
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
                Layout.leftMargin: 40
                Layout.rightMargin: 40
            }
        }

        ColumnLayout {
            spacing: 10
            Layout.alignment: Qt.AlignHCenter
            Layout.leftMargin: 40
            Layout.rightMargin: 40

            Repeater {
                model: [
                    { symbol: "camera.viewfinder", text: PlatformTexts.screenshotsSource },
                    { symbol: "safari", text: PlatformTexts.historySource },
                    { symbol: "magnifyingglass", text: "Semantic search and an embeddings map" }
                ]

                RowLayout {
                    id: bullet

                    required property var modelData

                    spacing: 10

                    Item {
                        implicitWidth: 18
                        implicitHeight: bulletSymbol.implicitHeight
                        Symbol {
                            id: bulletSymbol
                            anchors.centerIn: parent
                            name: bullet.modelData.symbol
                            size: 14
                            color: Theme.highlight
                        }
                    }
                    Text {
                        text: bullet.modelData.text
                        font.pointSize: Theme.pt(12)
                        color: Theme.primary
                    }
                }
            }
        }

        Item { Layout.fillHeight: true }

        PrimaryButton {
            objectName: "getStartedButton"
            text: "Get started"
            maximumWidth: 200
            onClicked: root.continueRequested()
        }

        Item { Layout.preferredHeight: 24 }
    }
}
