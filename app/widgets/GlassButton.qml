import QtQuick
import ZebNimo

// A round glass button with a glyph, or a spinner while `spinning`.
Tappable {
    id: glass
    property real size: 48
    property string icon
    property color iconColor: Theme.text
    property string tooltip
    property color fill: Theme.glass
    property bool spinning: false
    property color spinnerColor: Theme.text
    width: glass.size
    height: glass.size
    hoverScale: 1.03
    ringRadius: glass.size
    Behavior on size { NumberAnimation { duration: 280 } }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: glass.fill
        border.color: Theme.glassBorder
        border.width: 1
        Behavior on color { ColorAnimation { duration: 280 } }
    }
    AppText {
        id: glyph
        anchors.centerIn: parent
        visible: !glass.spinning
        text: glass.icon
        color: glass.iconColor
        size: glass.size * 0.46
        Behavior on text {
            SequentialAnimation {
                NumberAnimation { target: glyph; property: "scale"; to: 0.6; duration: 70 }
                PropertyAction {}
                NumberAnimation { target: glyph; property: "scale"; to: 1; duration: 70 }
            }
        }
    }
    Spinner {
        anchors.centerIn: parent
        visible: glass.spinning
        width: 22
        height: 22
        stroke: 2.2
        color: glass.spinnerColor
    }
    AppToolTip { text: glass.tooltip; shown: glass.hovered && glass.tooltip.length > 0 }
}
