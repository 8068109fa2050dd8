import QtQuick
import ZebNimo

// One choice of a settings group; the selected chip is filled red.
FocusScope {
    id: chip
    property string label
    property string icon
    property bool selected: false
    property bool hovered: false
    signal tapped()

    width: row.implicitWidth + 28
    height: 34
    activeFocusOnTab: true
    Keys.onReturnPressed: chip.tapped()
    Keys.onEnterPressed: chip.tapped()
    Keys.onSpacePressed: chip.tapped()

    Rectangle {
        objectName: "chipFill"
        anchors.fill: parent
        radius: height / 2
        color: chip.selected ? Theme.accent
             : chip.activeFocus ? Theme.fillFocus
             : chip.hovered ? Theme.chip : Theme.fillRaised
        border.width: 1
        border.color: chip.selected ? Theme.accent : Theme.glassBorder
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        PlayerIcon {
            visible: chip.icon !== ""
            name: chip.icon
            size: 16
            anchors.verticalCenter: parent.verticalCenter
        }
        AppText {
            text: chip.label
            size: 13
            font.weight: chip.selected ? Font.ExtraBold : Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: chip.hovered = true
        onExited: chip.hovered = false
        onClicked: chip.tapped()
    }
}
