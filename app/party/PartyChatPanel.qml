pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// The room's chat: the messages, newest at the bottom, and the input row.
Item {
    id: panel
    objectName: "partyChatPanel"
    Material.theme: Material.Dark
    Material.accent: Theme.accent
    required property PartyRoomPanels controller
    // The page's width: a bubble takes at most 70 % of it.
    property real pageWidth: width

    AppText {
        objectName: "partyChatEmpty"
        anchors.centerIn: list
        visible: list.count === 0
        text: "Sin mensajes aún"
        color: Theme.textMuted
    }

    ListView {
        id: list
        objectName: "partyChatList"
        anchors.top: parent.top
        anchors.bottom: inputRow.top
        anchors.bottomMargin: 8
        x: 10
        width: parent.width - 20
        topMargin: 10
        spacing: 8
        clip: true
        model: panel.controller.chat
        // A reader who scrolled back up is left there when a message comes.
        property bool atEnd: true
        // The list is on its way to its end.
        readonly property bool following: scrollLater.running || toEnd.running
        property bool shown: false
        Component.onCompleted: {
            positionViewAtEnd()
            shown = true
        }
        onContentYChanged: if (shown && !toEnd.running) atEnd = atYEnd
        onCountChanged: if (atEnd) scrollLater.restart()
        function scrollToEnd() {
            toEnd.from = contentY
            toEnd.to = Math.max(originY - topMargin, originY + contentHeight - height)
            toEnd.restart()
        }
        Timer {
            id: scrollLater
            interval: 0
            onTriggered: list.scrollToEnd()
        }
        NumberAnimation {
            id: toEnd
            target: list
            property: "contentY"
            duration: 200
            easing.type: Easing.OutCubic
            onFinished: list.positionViewAtEnd()
        }
        ScrollBar.vertical: ScrollBar {}

        delegate: Item {
            id: line
            required property string messageId
            required property string username
            required property string text
            required property bool own
            required property bool fromHost
            objectName: "partyChatLine_" + messageId
            width: ListView.view.width
            height: bubble.height

            Item {
                id: bubble
                objectName: "partyChatBubble_" + line.messageId
                readonly property color tint: line.own ? Theme.accent : Theme.chatBubble
                readonly property real widest: Math.min(panel.pageWidth * 0.7, line.width)
                x: line.own ? line.width - width : 0
                width: Math.min(Math.max(body.implicitWidth, nameRow.implicitWidth) + 24, widest)
                height: content.implicitHeight + 16
                opacity: line.own ? 0.85 : 1
                layer.enabled: line.own
                // Rounded 12 px, but 4 px at the lower corner on the sender's side.
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: bubble.tint
                }
                Rectangle {
                    width: 12
                    height: 12
                    anchors.bottom: parent.bottom
                    x: line.own ? parent.width - width : 0
                    radius: 4
                    color: bubble.tint
                }
                Column {
                    id: content
                    x: 12
                    y: 8
                    width: bubble.width - 24
                    spacing: 2
                    Row {
                        id: nameRow
                        visible: !line.own
                        spacing: 6
                        AppText {
                            objectName: "partyChatName_" + line.messageId
                            // A long name is cut inside the bubble, beside its badge.
                            width: Math.min(implicitWidth, bubble.widest - 24
                                            - (hostBadge.visible ? hostBadge.width + nameRow.spacing : 0))
                            text: line.username
                            size: 11.5
                            font.bold: true
                            elide: Text.ElideRight
                            color: Theme.accent
                        }
                        Rectangle {
                            id: hostBadge
                            objectName: "partyChatHost_" + line.messageId
                            visible: line.fromHost
                            anchors.verticalCenter: parent.verticalCenter
                            width: hostText.implicitWidth + 8
                            height: 14
                            radius: 7
                            color: Theme.hostMark
                            AppText {
                                id: hostText
                                anchors.centerIn: parent
                                text: "HOST"
                                size: 8.5
                                font.bold: true
                                color: Theme.hostMarkText
                            }
                        }
                    }
                    AppText {
                        id: body
                        width: parent.width
                        text: line.text
                        wrapMode: Text.Wrap
                        size: 13.5
                    }
                }
            }
        }
    }

    Row {
        id: inputRow
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        x: 10
        width: parent.width - 20
        spacing: 6
        TextField {
            id: input
            objectName: "partyChatInput"
            width: parent.width - sendButton.width - parent.spacing
            placeholderText: "Enviar mensaje…"
            font.pixelSize: Theme.px(13.5)
            text: panel.controller.chatInput
            onTextEdited: panel.controller.chatInput = text
            onAccepted: panel.controller.send(text)
            background: Rectangle {
                radius: 10
                color: Theme.field
            }
        }
        RoundButton {
            id: sendButton
            objectName: "partyChatSend"
            anchors.verticalCenter: input.verticalCenter
            flat: true
            contentItem: AppText {
                text: "➤"
                size: 18
                color: Theme.accent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: panel.controller.sendInput()
        }
    }
}
