import QtQuick.Layouts

Hairline {
    Layout.leftMargin: 18
    Layout.rightMargin: 18
    Layout.topMargin: 6
    Layout.bottomMargin: 6
}
