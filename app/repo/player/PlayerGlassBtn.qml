import QtQuick
import ZebNimo

// A round glass button: white at 12 % (22 % hovered) with a light outline.
Item {
    id: btn
    property string icon
    property string tooltip
    property real size: 44
    property bool hovered: false
    signal tapped()

    width: size
    height: size
    scale: hovered ? 1.08 : 1
    Behavior on scale { NumberAnimation { duration: 160 } }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: btn.hovered ? Theme.glassHover : Theme.glass
        border.color: Theme.outlineGlass
        border.width: 1
        Behavior on color { ColorAnimation { duration: 160 } }
    }
    PlayerIcon {
        anchors.centerIn: parent
        name: btn.icon
        size: btn.size / 2
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: btn.hovered = true
        onExited: btn.hovered = false
        onClicked: btn.tapped()
    }
    AppToolTip { text: btn.tooltip; shown: btn.hovered && btn.tooltip !== ""; delay: 500 }
}
