import QtQuick
import ZebNimo

// A small tag: a short text on glass.
Rectangle {
    id: pill
    property alias text: pillText.text
    property alias textColor: pillText.color
    property color fill: Theme.glass
    radius: 8
    color: pill.fill
    border.color: Theme.glassBorder
    border.width: 1
    implicitWidth: pillText.implicitWidth + 20
    implicitHeight: pillText.implicitHeight + 10
    AppText {
        id: pillText
        anchors.centerIn: parent
        size: 13
        font.weight: Font.DemiBold
    }
}
