pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// The eight reaction emojis, spread over the strip; a tap sends one.
Item {
    id: bar
    objectName: "partyEmojiBar"
    required property PartyRoomPanels controller
    implicitHeight: 48

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.field
    }
    Row {
        anchors.fill: parent
        anchors.topMargin: 1
        Repeater {
            model: bar.controller.emojis
            delegate: Item {
                id: cell
                required property int index
                required property string modelData
                objectName: "partyEmoji_" + index
                width: bar.width / 8
                height: bar.height - 1
                Rectangle {
                    anchors.centerIn: parent
                    width: 38
                    height: 38
                    radius: 19
                    color: cellHover.hovered ? Theme.chip : Theme.clearLight
                }
                AppText {
                    anchors.centerIn: parent
                    text: cell.modelData
                    size: 22
                }
                HoverHandler { id: cellHover }
                TapHandler { onTapped: bar.controller.react(cell.modelData) }
            }
        }
    }
}
