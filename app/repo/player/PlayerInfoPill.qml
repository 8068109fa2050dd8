import QtQuick
import ZebNimo

// A small information pill of the top bar and the idle screen.
Rectangle {
    id: pill
    property string icon
    property string text
    height: 30
    width: row.implicitWidth + 24
    radius: height / 2
    color: Qt.rgba(0, 0, 0, 0.6)
    border.color: Qt.rgba(1, 1, 1, 0.12)
    border.width: 1
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        PlayerIcon { name: pill.icon; size: 16; color: Qt.rgba(1, 1, 1, 0.7); anchors.verticalCenter: parent.verticalCenter }
        AppText {
            text: pill.text
            size: 12.5
            font.weight: Font.DemiBold
            color: Qt.rgba(1, 1, 1, 0.7)
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
