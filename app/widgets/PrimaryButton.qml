import QtQuick
import ZebNimo

// The large call to action: a glyph and a bold label on the accent gradient.
Tappable {
    id: primary
    property string label
    property string icon: "▶"
    height: 56
    implicitWidth: glyph.implicitWidth + row.spacing + labelItem.implicitWidth + 48
    hoverScale: 1.04
    ringRadius: 16
    Rectangle {
        anchors.fill: parent
        radius: 16
        gradient: AccentGradient {}
    }
    Row {
        id: row
        anchors.centerIn: parent
        spacing: 10
        AppText {
            id: glyph
            anchors.verticalCenter: parent.verticalCenter
            text: primary.icon
            size: 22
        }
        AppText {
            id: labelItem
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(0, Math.min(implicitWidth, primary.width - 48 - glyph.implicitWidth - row.spacing))
            text: primary.label
            size: 16
            font.bold: true
            elide: Text.ElideRight
        }
    }
}
