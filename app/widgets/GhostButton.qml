import QtQuick
import ZebNimo

// The large secondary action: a glyph and a bold label on glass.
Tappable {
    id: ghost
    property string label
    property string icon
    height: 56
    implicitWidth: ghostRow.implicitWidth + 48
    hoverScale: 1.03
    ringRadius: 16
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.glassFaint
        border.color: Theme.glassBorder
        border.width: 1
    }
    Row {
        id: ghostRow
        anchors.centerIn: parent
        spacing: 10
        AppText { anchors.verticalCenter: parent.verticalCenter; text: ghost.icon; size: 20 }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: ghost.label
            size: 16
            font.bold: true
        }
    }
}
