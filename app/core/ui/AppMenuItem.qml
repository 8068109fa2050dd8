import QtQuick
import QtQuick.Controls
import ZebNimo

// A row of an AppMenu: white text at the text scale, a hover layer.
MenuItem {
    id: item
    contentItem: AppText {
        leftPadding: 8
        rightPadding: 8
        text: item.text
        color: item.enabled ? Theme.text : Theme.textFaint
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitWidth: 180
        implicitHeight: 40
        radius: 6
        color: item.highlighted || item.hovered ? Theme.hoverLight : "transparent"
    }
}
