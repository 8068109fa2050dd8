pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// One tab of the party player's panels: label in the accent colour with a
// 2 px underline while selected, and an optional badge with a number.
Item {
    id: tab
    property string glyph
    property string label
    property int badge: 0
    property bool selected: false
    signal tapped()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: 40

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        AppText {
            text: tab.glyph
            color: tab.selected ? Theme.accent : Theme.textMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        AppText {
            text: tab.label
            font.weight: Font.DemiBold
            color: tab.selected ? Theme.accent : Theme.textMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        Rectangle {
            visible: tab.badge > 0
            radius: height / 2
            color: Theme.accent
            height: 18
            width: Math.max(18, badgeText.implicitWidth + 10)
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                id: badgeText
                anchors.centerIn: parent
                text: String(tab.badge)
                size: 11
                font.bold: true
            }
        }
    }
    Rectangle {
        visible: tab.selected
        anchors.bottom: parent.bottom
        width: parent.width
        height: 2
        color: Theme.accent
    }
    MouseArea {
        anchors.fill: parent
        onClicked: tab.tapped()
    }
}
