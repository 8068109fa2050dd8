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
    property color leadingColor: Theme.textStatus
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
        color: tile.selected ? Theme.accentSelectionFaint
             : tile.activeFocus ? Theme.fillPressed
             : tile.hovered ? Theme.fillRaised : "transparent"
        border.width: tile.selected ? 1.2 : 0
        border.color: Theme.accentBorder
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
                color: tile.selected ? Theme.text : Theme.textNear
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
                color: tile.subtitleAccent ? Theme.accent : Theme.textDisabled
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
