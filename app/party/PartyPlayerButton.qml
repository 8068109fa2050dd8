pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// A round glyph button of the party player's bars, with a tool tip.
AbstractButton {
    id: control
    property string glyph
    property string tip
    property color tint: "transparent"
    property color glyphColor: Theme.text
    property real diameter: 36

    implicitWidth: diameter
    implicitHeight: diameter
    hoverEnabled: true
    AppToolTip { text: control.tip; shown: control.hovered && control.tip !== ""; delay: 400 }

    background: Rectangle {
        radius: width / 2
        color: control.hovered ? Qt.tint(control.tint, Theme.hoverLight) : control.tint
    }
    contentItem: AppText {
        text: control.glyph
        size: control.diameter * 0.42
        color: control.enabled ? control.glyphColor : Theme.textFaint
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
