import QtQuick
import ZebNimo

// A round control button of the dock: primary (red gradient with a glow) or
// plain (a light fill while hovered); an active one is red with a dot.
Item {
    id: btn
    property string icon
    property string tooltip
    property bool active: false
    property bool primary: false
    property real size: 26
    property bool hovered: false
    property bool pressed: false
    signal tapped()

    readonly property real diameter: size + (primary ? 20 : 18)
    width: diameter
    height: diameter
    scale: pressed ? 0.9 : (hovered ? 1.08 : 1)
    Behavior on scale { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }

    Rectangle {
        anchors.centerIn: parent
        visible: btn.primary
        width: parent.width
        height: parent.height
        radius: width / 2
        y: 4
        color: Theme.accentGlow
        anchors.verticalCenterOffset: 4
        scale: 1.15
        opacity: 0.6
    }
    Rectangle {
        objectName: "ctrlFill"
        anchors.fill: parent
        radius: width / 2
        visible: !btn.primary
        color: btn.hovered ? Theme.fillPressed : "transparent"
        Behavior on color { ColorAnimation { duration: 160 } }
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        visible: btn.primary
        gradient: AccentGradient {}
    }
    PlayerIcon {
        id: glyph
        anchors.centerIn: parent
        name: btn.icon
        size: btn.size
        color: btn.active ? Theme.accent : Theme.text
        onNameChanged: swap.restart()
        ParallelAnimation {
            id: swap
            NumberAnimation { target: glyph; property: "opacity"; from: 0; to: 1; duration: 160 }
            NumberAnimation { target: glyph; property: "scale"; from: 0.7; to: 1; duration: 160 }
        }
    }
    Rectangle {
        objectName: "activeDot"
        visible: btn.active && !btn.primary
        width: 4
        height: 4
        radius: 2
        color: Theme.accent
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 3
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: btn.hovered = true
        onExited: { btn.hovered = false; btn.pressed = false }
        onPressed: btn.pressed = true
        onReleased: btn.pressed = false
        onCanceled: btn.pressed = false
        onClicked: btn.tapped()
    }
    AppToolTip { text: btn.tooltip; shown: btn.hovered && btn.tooltip !== ""; delay: 500 }
}
