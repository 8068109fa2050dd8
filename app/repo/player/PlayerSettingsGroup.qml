import QtQuick
import ZebNimo

// A collapsible section of the settings panel: a header that opens and
// closes it, and its content below while open.
Column {
    id: group
    property string icon
    property string title
    property string value
    property bool open: false
    property bool hovered: false
    default property alias content: body.data
    signal toggled()

    width: parent ? parent.width : 300

    FocusScope {
        id: header
        width: group.width
        height: 52
        activeFocusOnTab: true
        Keys.onReturnPressed: group.toggled()
        Keys.onEnterPressed: group.toggled()
        Keys.onSpacePressed: group.toggled()
        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            radius: 12
            color: header.activeFocus ? Theme.chip : group.hovered ? Theme.fillSubtle : "transparent"
        }
        Row {
            x: 22
            width: parent.width - 44
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            PlayerIcon {
                name: group.icon
                size: 20
                color: group.open ? Theme.accent : Theme.textStatus
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                width: parent.width - 32 - valueText.width - chevron.width - 36
                text: group.title
                font.bold: true
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                id: valueText
                text: group.value
                size: 12
                color: Theme.textStatus
                anchors.verticalCenter: parent.verticalCenter
            }
            PlayerIcon {
                id: chevron
                name: "expand_more"
                size: 18
                rotation: group.open ? 180 : 0
                Behavior on rotation { NumberAnimation { duration: 260 } }
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onEntered: group.hovered = true
            onExited: group.hovered = false
            onClicked: group.toggled()
        }
    }
    Item {
        width: group.width
        height: group.open ? body.implicitHeight + 10 : 0
        clip: true
        visible: height > 0
        Behavior on height { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }
        Column {
            id: body
            x: 22
            width: parent.width - 44
            spacing: 8
        }
    }
}
