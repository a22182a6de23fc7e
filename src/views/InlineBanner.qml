import QtQuick
import QtQuick.Layouts

// A warning card: symbol and title, a wrapping explanation and one link.
Rectangle {
    id: root

    property string icon
    property string title
    property string detail
    property string cta

    signal action()

    radius: 8
    color: Theme.warnSoft
    border.color: Theme.withOpacity(Theme.warn, 0.25)
    border.width: 0.5
    implicitHeight: column.implicitHeight + 20
    implicitWidth: column.implicitWidth + 24

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 6

        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Symbol {
                name: root.icon
                size: 10
                color: Theme.warn
            }
            Text {
                text: root.title
                font.pointSize: Theme.pt(11)
                font.weight: Font.DemiBold
                color: Theme.primary
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
        }

        Text {
            text: root.detail
            font.pointSize: Theme.pt(10.5)
            color: Theme.primaryAt(0.7)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        GhostButton {
            title: root.cta
            systemImage: "arrow.up.right"
            onClicked: root.action()
        }
    }
}
