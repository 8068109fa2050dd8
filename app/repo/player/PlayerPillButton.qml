import QtQuick
import ZebNimo

// A pill button with an icon and a label; primary ones in the red gradient.
Item {
    id: pill
    property string label
    property string icon
    property bool primary: false
    property bool large: false
    property bool hovered: false
    signal tapped()

    implicitHeight: large ? 50 : 40
    implicitWidth: row.implicitWidth + (large ? 44 : 32)
    width: implicitWidth
    height: implicitHeight
    scale: hovered ? 1.05 : 1
    Behavior on scale { NumberAnimation { duration: 160 } }

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        visible: pill.primary
        gradient: AccentGradient {}
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        visible: !pill.primary
        color: Theme.glass
        border.width: 1
        border.color: Theme.outlineStrong
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 8
        PlayerIcon { name: pill.icon; size: pill.large ? 24 : 20; anchors.verticalCenter: parent.verticalCenter }
        AppText {
            text: pill.label
            size: pill.large ? 15 : 13.5
            font.bold: true
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: pill.hovered = true
        onExited: pill.hovered = false
        onClicked: pill.tapped()
    }
}
