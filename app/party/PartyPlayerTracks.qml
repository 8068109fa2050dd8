pragma ComponentBehavior: Bound
import QtQuick

import ZebNimo

// The audio and subtitle card over the video: this member's engine only.
Rectangle {
    id: card
    required property PartySyncPlayer controller
    width: 300
    height: Math.min(380, body.implicitHeight + 24)
    radius: 12
    color: Theme.dialog

    Flickable {
        anchors.fill: parent
        anchors.margins: 12
        contentHeight: body.implicitHeight
        clip: true
        Column {
            id: body
            width: parent.width
            spacing: 4
            Item {
                width: parent.width
                height: 32
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Audio y subtítulos"
                    font.weight: Font.DemiBold
                }
                PartyPlayerButton {
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    diameter: 28
                    glyph: "✕"
                    onClicked: card.controller.closeTracks()
                }
            }
            AppText {
                visible: card.controller.audioTracks.length > 0
                text: "Audio"
                color: Theme.textMuted
                size: 12
            }
            Repeater {
                model: card.controller.audioTracks
                delegate: Rectangle {
                    id: audioRow
                    required property var modelData
                    required property int index
                    width: body.width
                    height: 32
                    radius: 6
                    color: modelData.selected ? Theme.accentSelection : "transparent"
                    AppText {
                        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                        text: audioRow.modelData.label
                        color: audioRow.modelData.selected ? Theme.accent : Theme.text
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: card.controller.selectAudio(audioRow.index)
                    }
                }
            }
            AppText {
                visible: card.controller.subtitles.length > 0
                text: "Subtítulos"
                color: Theme.textMuted
                size: 12
            }
            Rectangle {
                visible: card.controller.subtitles.length > 0
                width: body.width
                height: 32
                radius: 6
                color: "transparent"
                AppText {
                    anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                    text: "Desactivados"
                    color: card.controller.subtitlesOff ? Theme.accent : Theme.text
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: card.controller.selectSubtitle(-1)
                }
            }
            Repeater {
                model: card.controller.subtitles
                delegate: Rectangle {
                    id: subRow
                    required property var modelData
                    required property int index
                    width: body.width
                    height: 44
                    radius: 6
                    color: modelData.selected ? Theme.accentSelection : "transparent"
                    Column {
                        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                        AppText {
                            text: subRow.modelData.label
                            color: subRow.modelData.selected ? Theme.accent : Theme.text
                        }
                        AppText { text: subRow.modelData.language; size: 11; color: Theme.textMuted }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: card.controller.selectSubtitle(subRow.index)
                    }
                }
            }
            AppText {
                visible: card.controller.audioTracks.length === 0 && card.controller.subtitles.length === 0
                width: body.width
                wrapMode: Text.Wrap
                text: "No hay pistas de audio ni subtítulos disponibles"
                color: Theme.textMuted
            }
        }
    }
}
