import QtQuick
import QtQuick.Controls
import ZebNimo

// A round text glyph button with a tooltip, lit while hovered.
AbstractButton {
    id: iconButton
    property string tip
    width: 32
    height: 32
    AppToolTip { text: iconButton.tip; shown: iconButton.hovered && iconButton.tip.length > 0 }
    contentItem: AppText {
        text: iconButton.text
        size: 15
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: Theme.textSecondary
    }
    background: Rectangle { radius: 16; color: iconButton.hovered ? Theme.hoverLight : "transparent" }
}
