pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The room panel: code, role, and for the host the room's settings and its
// stream sources.
Flickable {
    id: panel
    required property PartySyncPlayer controller
    readonly property bool host: controller.isHost
    contentHeight: body.implicitHeight + 24
    clip: true

    component Entry: Item {
        id: entry
        property string title
        property string detail
        property bool selected: false
        signal tapped()
        width: body.width
        height: 52
        Column {
            anchors { left: parent.left; right: mark.left; verticalCenter: parent.verticalCenter }
            AppText { width: parent.width; text: entry.title; elide: Text.ElideRight }
            AppText {
                width: parent.width
                visible: entry.detail !== ""
                text: entry.detail
                size: 12
                color: Theme.textMuted
                elide: Text.ElideRight
            }
        }
        AppText {
            id: mark
            anchors { right: parent.right; verticalCenter: parent.verticalCenter }
            text: entry.selected ? "✓" : "›"
            color: entry.selected ? Theme.accent : Theme.textFaint
        }
        MouseArea {
            anchors.fill: parent
            onClicked: entry.tapped()
        }
    }

    Column {
        id: body
        x: 12
        y: 12
        width: panel.width - 24
        spacing: 8

        Row {
            spacing: 8
            AppText { text: "Código: "; anchors.verticalCenter: parent.verticalCenter }
            AppText {
                text: panel.controller.roomCode
                size: 22
                font.bold: true
                font.letterSpacing: 4
            }
            PartyPlayerButton {
                glyph: "❐"
                tip: "Copiar código"
                onClicked: panel.controller.copyCode()
            }
        }
        AppText {
            width: parent.width
            wrapMode: Text.Wrap
            color: Theme.textSecondary
            text: panel.host ? "Eres el HOST. La sala inicia en pausa; al dar play todos siguen."
                             : "Eres INVITADO: solo ves lo que hace el host."
        }

        Column {
            visible: panel.host
            width: parent.width
            spacing: 4
            Entry {
                title: "Título de la sala"
                detail: panel.controller.roomTitle
                onTapped: panel.controller.editTitle()
            }
            Entry {
                title: "Banner / poster de la sala"
                detail: panel.controller.bannerText
                onTapped: panel.controller.editBanner()
            }
            Entry {
                title: "Cambiar capítulo / episodio"
                detail: panel.controller.episodeText
                onTapped: panel.controller.changeEpisode()
            }
            Rectangle { width: parent.width; height: 1; color: Theme.hoverLight }
            Item {
                width: parent.width
                height: 44
                AppText { anchors.verticalCenter: parent.verticalCenter; text: "Sala pública" }
                Switch {
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    checked: panel.controller.roomPublic
                    onToggled: panel.controller.setPublic(checked)
                }
            }
            Item {
                width: parent.width
                height: 52
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    AppText { text: "Máximo de personas" }
                    AppText { text: String(panel.controller.maxMembers); size: 12; color: Theme.textMuted }
                }
                Row {
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    PartyPlayerButton { glyph: "−"; onClicked: panel.controller.stepMaxMembers(-1) }
                    PartyPlayerButton { glyph: "+"; onClicked: panel.controller.stepMaxMembers(1) }
                }
            }
            Rectangle { width: parent.width; height: 1; color: Theme.hoverLight }
            AppText { text: "Servidores"; font.weight: Font.DemiBold }
            Repeater {
                model: panel.controller.servers
                delegate: Entry {
                    required property var modelData
                    required property int index
                    title: modelData.name
                    detail: modelData.detail
                    selected: modelData.selected
                    onTapped: panel.controller.selectServer(index)
                }
            }
            AppButton {
                text: "✕  Salir / Cerrar sala"
                tint: Theme.danger
                onClicked: panel.controller.leave()
            }
        }

        Column {
            visible: !panel.host
            width: parent.width
            spacing: 8
            AppText {
                width: parent.width
                wrapMode: Text.Wrap
                color: Theme.textMuted
                text: "Solo el host puede cambiar título, capítulo, privacidad y servidor."
            }
            AppButton {
                kind: AppButton.Outlined
                text: "Salir de la sala"
                onClicked: panel.controller.leave()
            }
        }
    }
}
