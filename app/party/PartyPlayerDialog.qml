pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The party player's modal questions: leaving as host, handing the room
// over, the change of episode and the two text edits. A tap outside
// answers nothing.
Item {
    id: root
    required property PartySyncPlayer controller
    readonly property var dialog: controller.dialog
    readonly property string kind: dialog.kind === undefined ? "" : dialog.kind
    property int shownSeason: 0
    visible: kind !== ""

    onKindChanged: {
        if (kind === "episode")
            shownSeason = root.dialog.shownSeason
        if (kind === "text")
            field.text = root.dialog.value
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.scrim
        MouseArea {
            anchors.fill: parent
            onClicked: root.controller.answerDialog(null)
        }
    }

    Rectangle {
        objectName: "partyDialog"
        anchors.centerIn: parent
        width: root.kind === "episode" ? 360 : 380
        height: root.kind === "episode" ? 420 : content.implicitHeight + 40
        radius: Theme.dialogRadius
        color: Theme.dialog
        MouseArea { anchors.fill: parent }

        Column {
            id: content
            anchors { fill: parent; margins: 20 }
            spacing: 12
            AppText {
                id: dialogTitle
                text: root.dialog.title === undefined ? "" : root.dialog.title
                size: 18
                font.weight: Font.DemiBold
            }

            // Leaving as host.
            AppText {
                visible: root.kind === "leave"
                text: root.dialog.text === undefined ? "" : root.dialog.text
                color: Theme.textSecondary
            }
            Row {
                visible: root.kind === "leave"
                spacing: 8
                AppButton { kind: AppButton.Flat; text: "Cancelar"; onClicked: root.controller.answerDialog(null) }
                AppButton { kind: AppButton.Outlined; text: "Ceder host y salir"; onClicked: root.controller.answerDialog("transfer") }
                AppButton { text: "Cerrar sala"; tint: Theme.danger; onClicked: root.controller.answerDialog("close") }
            }

            // Handing over.
            Repeater {
                model: root.kind === "transfer" ? root.dialog.options : []
                delegate: AppButton {
                    required property var modelData
                    kind: AppButton.Flat
                    textColor: Theme.text
                    text: modelData.label
                    onClicked: root.controller.answerDialog(modelData.id)
                }
            }

            // The change of episode.
            Row {
                id: seasonChips
                visible: root.kind === "episode"
                spacing: 6
                Repeater {
                    model: root.kind === "episode" ? root.dialog.seasons : []
                    delegate: AppButton {
                        required property var modelData
                        required property int index
                        objectName: "partySeasonChip_" + index
                        kind: index === root.shownSeason ? AppButton.Filled : AppButton.Outlined
                        text: modelData.label
                        onClicked: root.shownSeason = index
                    }
                }
            }
            ListView {
                objectName: "partyEpisodeList"
                visible: root.kind === "episode"
                width: parent.width
                // What the dialog leaves under the chips, above "Cerrar".
                height: Math.max(80, content.height - dialogTitle.height - seasonChips.height
                                         - closeEpisode.height - 3 * content.spacing)
                clip: true
                model: root.kind === "episode" && root.dialog.seasons[root.shownSeason]
                       ? root.dialog.seasons[root.shownSeason].episodes : []
                delegate: Rectangle {
                    id: epRow
                    required property var modelData
                    width: ListView.view.width
                    height: 40
                    radius: 6
                    color: modelData.current ? Theme.accentSelection : "transparent"
                    AppText {
                        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                        text: epRow.modelData.label
                    }
                    AppText {
                        visible: epRow.modelData.current
                        anchors { right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
                        text: "▶"
                        color: Theme.accent
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: root.controller.answerDialog({
                            "season": root.dialog.seasons[root.shownSeason].number,
                            "episode": epRow.modelData.number,
                            "epTitle": epRow.modelData.epTitle
                        })
                    }
                }
            }
            AppButton {
                id: closeEpisode
                objectName: "partyEpisodeClose"
                visible: root.kind === "episode"
                kind: AppButton.Flat
                text: "Cerrar"
                onClicked: root.controller.answerDialog(null)
            }

            // The title and the image address.
            AppText {
                visible: root.kind === "text"
                text: root.dialog.label === undefined ? "" : root.dialog.label
                size: 12
                color: Theme.textMuted
            }
            TextField {
                id: field
                visible: root.kind === "text"
                width: parent.width
                color: Theme.text
                maximumLength: root.dialog.maxLength === undefined ? 32767 : root.dialog.maxLength
            }
            Row {
                visible: root.kind === "text"
                spacing: 8
                AppButton { kind: AppButton.Flat; text: "Cancelar"; onClicked: root.controller.answerDialog(null) }
                AppButton { text: "Guardar"; onClicked: root.controller.answerDialog(field.text) }
            }
        }
    }
}
