import QtQuick
import QtQuick.Controls
import ZebNimo

// The program's buttons, in the three styles of the theme:
//   AppButton.Filled    the accent (or `tint`) with white text;
//   AppButton.Outlined  white text, a 1 px border of white at 38 % (or `borderColor`);
//   AppButton.Flat      text only, white at 70 % (or `textColor`).
Button {
    id: control
    enum Kind { Filled, Outlined, Flat }
    property int kind: AppButton.Filled
    property color tint: Theme.accent
    property color textColor: kind === AppButton.Flat ? Theme.textButton : Theme.buttonText
    property color borderColor: Theme.outlinedBorder
    property real textSize: Theme.fontSize

    font.pixelSize: Theme.px(textSize)
    font.weight: Font.Medium
    padding: 8
    leftPadding: 16
    rightPadding: 16

    contentItem: AppText {
        text: control.text
        size: control.textSize
        font.weight: control.font.weight
        color: control.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 36
        radius: 18
        color: {
            const base = control.kind === AppButton.Filled ? control.tint : "transparent"
            if (!control.enabled)
                return control.kind === AppButton.Filled ? Theme.glass : Theme.clearLight
            return control.down || control.hovered ? Qt.tint(base, Theme.hoverLight) : base
        }
        border.width: control.kind === AppButton.Outlined ? Theme.outlinedBorderWidth : 0
        border.color: control.borderColor
    }
}
