import QtQuick
import ZebNimo

// One row of a side panel: a leading icon or picture, a title, an optional
// second line and trailing control; the selected row is tinted red (the
// panel gives it the focus when it opens).
FocusScope {
    id: tile
    property string title
    property string subtitle
    property bool subtitleAccent: false
    property bool selected: false
    property string leadingIcon
    property color leadingColor: Qt.rgba(1, 1, 1, 0.54)
    default property alias leading: lead.data
    property alias trailing: trail.data
    property bool hasTrailing: false
    property bool hovered: false
    signal tapped()

    width: parent ? parent.width : 300
    implicitHeight: Math.max(56, content.implicitHeight + 20)
    activeFocusOnTab: true
    Keys.onReturnPressed: tile.tapped()
    Keys.onEnterPressed: tile.tapped()
    Keys.onSpacePressed: tile.tapped()

    Rectangle {
        objectName: "tileFill"
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 2
        anchors.bottomMargin: 2
        radius: 12
        color: tile.selected ? Qt.rgba(0xE5 / 255, 0x09 / 255, 0x14 / 255, 0.14)
             : tile.activeFocus ? Qt.rgba(1, 1, 1, 0.14)
             : tile.hovered ? Qt.rgba(1, 1, 1, 0.07) : "transparent"
        border.width: tile.selected ? 1.2 : 0
        border.color: Qt.rgba(0xE5 / 255, 0x09 / 255, 0x14 / 255, 0.6)
        Behavior on color { ColorAnimation { duration: 200 } }
    }
    Row {
        id: content
        x: 22
        width: tile.width - 44
        anchors.verticalCenter: parent.verticalCenter
        spacing: 12
        Item {
            id: lead
            width: childrenRect.width > 0 ? childrenRect.width : 24
            height: Math.max(24, childrenRect.height)
            anchors.verticalCenter: parent.verticalCenter
            PlayerIcon {
                visible: tile.leadingIcon !== ""
                name: tile.leadingIcon
                size: 22
                color: tile.leadingColor
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Column {
            width: content.width - lead.width - 12 - (tile.hasTrailing ? trail.width + 20 : 0)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            AppText {
                width: parent.width
                text: tile.title
                size: 14
                elide: Text.ElideRight
                maximumLineCount: 1
                font.weight: tile.selected ? Font.ExtraBold : Font.DemiBold
                color: tile.selected ? "white" : Qt.rgba(1, 1, 1, 0.9)
            }
            AppText {
                width: parent.width
                visible: tile.subtitle !== ""
                text: tile.subtitle
                size: 12
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.bold: tile.subtitleAccent
                color: tile.subtitleAccent ? Theme.accent : Qt.rgba(1, 1, 1, 0.38)
            }
        }
        Item {
            id: trail
            visible: tile.hasTrailing
            width: childrenRect.width
            height: childrenRect.height
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onEntered: tile.hovered = true
        onExited: tile.hovered = false
        onClicked: tile.tapped()
    }
}
