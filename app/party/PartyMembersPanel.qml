pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// Who is in the room, and for the host the pending join requests.
Item {
    id: panel
    objectName: "partyMembersPanel"
    Material.theme: Material.Dark
    Material.accent: Theme.accent
    required property PartyRoomPanels controller

    component HostBadge: Rectangle {
        width: badgeText.implicitWidth + 8
        height: 14
        radius: 7
        color: Theme.hostMark
        AppText {
            id: badgeText
            anchors.centerIn: parent
            text: "HOST"
            size: 8.5
            font.bold: true
            color: Theme.hostMarkText
        }
    }

    Connections {
        target: panel.controller
        function onKickChanged() {
            if (panel.controller.kickAsked)
                kickDialog.open()
            else
                kickDialog.close()
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 12
            y: 12
            width: parent.width - 24
            spacing: 4

            AppText {
                text: "En la sala"
                font.bold: true
                bottomPadding: 4
            }
            Repeater {
                model: panel.controller.members
                delegate: Item {
                    id: row
                    required property string userId
                    required property string username
                    required property bool host
                    required property bool ready
                    required property bool canKick
                    objectName: "partyMember_" + userId
                    width: column.width
                    height: 46
                    Rectangle {
                        id: leading
                        anchors.verticalCenter: parent.verticalCenter
                        width: 30
                        height: 30
                        radius: 15
                        color: row.host ? Theme.hostMark : Theme.field
                        AppText {
                            anchors.centerIn: parent
                            text: row.host ? "★" : "☺"
                            size: 15
                            color: row.host ? Theme.hostMarkText : Theme.textFaint
                        }
                    }
                    Column {
                        anchors.left: leading.right
                        anchors.leftMargin: 10
                        anchors.right: kick.left
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        Row {
                            spacing: 6
                            AppText {
                                text: row.username
                                size: 13.5
                                elide: Text.ElideRight
                            }
                            HostBadge {
                                visible: row.host
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        AppText {
                            objectName: "partyMemberState_" + row.userId
                            text: row.ready ? "Listo" : "Cargando…"
                            size: 11.5
                            color: row.ready ? Theme.success : Theme.textMuted
                        }
                    }
                    RoundButton {
                        id: kick
                        objectName: "partyKick_" + row.userId
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.canKick
                        width: visible ? implicitWidth : 0
                        flat: true
                        contentItem: AppText {
                            text: "⊖"
                            size: 18
                            color: Theme.danger
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        AppToolTip { text: "Expulsar"; shown: kick.hovered }
                        onClicked: panel.controller.askKick(row.userId)
                    }
                }
            }

            Column {
                objectName: "partyRequests"
                width: parent.width
                spacing: 4
                visible: panel.controller.isHost && requestList.count > 0
                Rectangle {
                    width: parent.width
                    height: 1
                    color: Theme.field
                }
                AppText {
                    text: "Solicitudes"
                    font.bold: true
                    topPadding: 6
                    bottomPadding: 4
                }
                Repeater {
                    id: requestList
                    model: panel.controller.requests
                    delegate: Item {
                        id: request
                        required property string userId
                        required property string username
                        objectName: "partyRequest_" + userId
                        width: column.width
                        height: 40
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 90
                            text: request.username
                            size: 13.5
                            elide: Text.ElideRight
                        }
                        Row {
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            RoundButton {
                                objectName: "partyAccept_" + request.userId
                                flat: true
                                contentItem: AppText {
                                    text: "✓"
                                    size: 17
                                    color: Theme.success
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }
                                onClicked: panel.controller.respond(request.userId, true)
                            }
                            RoundButton {
                                objectName: "partyReject_" + request.userId
                                flat: true
                                contentItem: AppText {
                                    text: "✕"
                                    size: 17
                                    color: Theme.danger
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }
                                onClicked: panel.controller.respond(request.userId, false)
                            }
                        }
                    }
                }
            }
        }
    }

    AppDialog {
        id: kickDialog
        objectName: "partyKickDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "Expulsar"
        width: 360
        onClosed: panel.controller.answerKick(false)
        contentItem: AppText {
            text: panel.controller.kickText
            wrapMode: Text.Wrap
            color: Theme.textSecondary
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            AppButton {
                objectName: "partyKickConfirm"
                text: "Expulsar"
                tint: Theme.danger
                onClicked: panel.controller.answerKick(true)
            }
            AppButton {
                objectName: "partyKickNo"
                text: "No"
                kind: AppButton.Flat
                onClicked: panel.controller.answerKick(false)
            }
        }
    }
}
