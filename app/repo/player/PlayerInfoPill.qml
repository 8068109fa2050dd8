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
    color: Theme.shade
    border.color: Theme.outline
    border.width: 1
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        PlayerIcon { name: pill.icon; size: 16; color: Theme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
        AppText {
            text: pill.text
            size: 12.5
            font.weight: Font.DemiBold
            color: Theme.textSecondary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
