pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// The rooms tab: the party name, joining by code, the rooms the user hosts
// and the live public rooms.
Item {
    id: page
    objectName: "salasPage"
    Material.theme: Material.Dark
    Material.accent: Theme.accent
    property LauncherController launcher
    property SalasPageController controller: SalasPageController {
        services: Services
    }
    readonly property int columns: controller.columnsFor(Window.width > 0 ? Window.width : width + 228)

    Component.onCompleted: {
        controller.notice.connect(showNotice)
        controller.start()
    }
    function showNotice(text: string, error: bool) {
        if (launcher)
            launcher.notice(text, error)
    }

    component Pill: Rectangle {
        id: pill
        property string label
        property bool selected
        signal tapped()
        width: pillText.implicitWidth + 28
        height: 32
        radius: 16
        color: selected ? Theme.accent : (pillHover.hovered ? Theme.chip : Theme.fillSubtle)
        border.width: selected ? 0 : 1
        border.color: Theme.outlineSoft
        HoverHandler { id: pillHover }
        AppText {
            id: pillText
            anchors.centerIn: parent
            text: pill.label
            size: 13
            font.weight: pill.selected ? Font.DemiBold : Font.Normal
            color: pill.selected ? Theme.text : Theme.textSecondary
        }
        TapHandler { onTapped: pill.tapped() }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: body.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: body
            x: 24
            y: 24
            width: scroller.width - 48
            spacing: 18

            // The name row.
            Row {
                spacing: 10
                visible: page.controller.showNameField
                TextField {
                    id: nameField
                    objectName: "salasNameField"
                    width: 280
                    placeholderText: "Elige un nombre de usuario"
                    maximumLength: 24
                    validator: RegularExpressionValidator { regularExpression: /[a-zA-Z0-9_\-áéíóúÁÉÍÓÚñÑ ]*/ }
                    font.pixelSize: Theme.px(14)
                    text: page.controller.nameText
                    onTextEdited: page.controller.nameText = text
                    onAccepted: page.controller.saveUsername()
                }
                AppButton {
                    objectName: "salasSaveName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Guardar"
                    onClicked: page.controller.saveUsername()
                }
            }
            Row {
                spacing: 14
                visible: !page.controller.showNameField
                AppText {
                    objectName: "salasName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Tu nombre: " + page.controller.storedName
                    size: 15
                }
                AppButton {
                    objectName: "salasChangeName"
                    kind: AppButton.Outlined
                    text: "Cambiar"
                    onClicked: page.controller.editName()
                }
            }

            // The code row.
            Row {
                spacing: 10
                TextField {
                    objectName: "salasCodeField"
                    width: 220
                    placeholderText: "Código de sala"
                    font.pixelSize: Theme.px(14)
                    text: page.controller.codeText
                    onTextEdited: page.controller.codeText = text
                    onAccepted: page.controller.joinByCode()
                }
                AppButton {
                    objectName: "salasJoinCode"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Unirse"
                    onClicked: page.controller.joinByCode()
                }
            }

            // The rooms the user hosts.
            Column {
                width: parent.width
                spacing: 10
                visible: page.controller.myCards.length > 0
                AppText {
                    objectName: "salasMineHeading"
                    text: page.controller.myHeading
                    size: 16
                    font.bold: true
                }
                ListView {
                    id: mineStrip
                    objectName: "salasMine"
                    width: parent.width
                    height: 112
                    orientation: ListView.Horizontal
                    spacing: 12
                    clip: true
                    model: page.controller.myCards
                    delegate: Rectangle {
                        id: chip
                        required property var modelData
                        objectName: "salasMine_" + modelData.code
                        width: 230
                        height: 112
                        radius: 12
                        color: chipHover.hovered ? Theme.fillHover : Theme.card
                        border.width: 1
                        border.color: Theme.accentOutline
                        HoverHandler { id: chipHover }
                        TapHandler { onTapped: page.controller.enterMine(chip.modelData.code) }
                        Column {
                            x: 12
                            y: 10
                            width: parent.width - 24
                            spacing: 4
                            Row {
                                spacing: 6
                                width: parent.width
                                AppText { text: "★"; color: Theme.accent; size: 14 }
                                AppText {
                                    width: parent.width - 24
                                    text: chip.modelData.title
                                    elide: Text.ElideRight
                                    font.bold: true
                                }
                            }
                            AppText {
                                text: chip.modelData.line
                                size: 12
                                color: Theme.textMuted
                            }
                        }
                        AppText {
                            x: 12
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 10
                            text: "Entrar"
                            color: Theme.accent
                            font.weight: Font.DemiBold
                        }
                        RoundButton {
                            id: mineDeleteButton
                            objectName: "salasMineDelete_" + chip.modelData.code
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 4
                            flat: true
                            text: "🗑"
                            font.pixelSize: 15
                            AppToolTip { text: "Eliminar"; shown: mineDeleteButton.hovered }
                            onClicked: page.controller.deleteMine(chip.modelData.id)
                        }
                    }
                }
            }

            // The search row.
            Row {
                spacing: 10
                width: parent.width
                TextField {
                    objectName: "salasSearch"
                    width: Math.min(380, parent.width - 360)
                    placeholderText: "Buscar por título, host o código…"
                    font.pixelSize: Theme.px(14)
                    text: page.controller.searchText
                    onTextEdited: page.controller.searchText = text
                    onAccepted: page.controller.reload()
                }
                Pill {
                    objectName: "salasFilter_all"
                    anchors.verticalCenter: parent.verticalCenter
                    label: "Todo"
                    selected: page.controller.typeFilter === "all"
                    onTapped: page.controller.typeFilter = "all"
                }
                Pill {
                    objectName: "salasFilter_movie"
                    anchors.verticalCenter: parent.verticalCenter
                    label: "Películas"
                    selected: page.controller.typeFilter === "movie"
                    onTapped: page.controller.typeFilter = "movie"
                }
                Pill {
                    objectName: "salasFilter_series"
                    anchors.verticalCenter: parent.verticalCenter
                    label: "Series"
                    selected: page.controller.typeFilter === "series"
                    onTapped: page.controller.typeFilter = "series"
                }
                RoundButton {
                    id: salasRefreshButton
                    objectName: "salasRefresh"
                    anchors.verticalCenter: parent.verticalCenter
                    flat: true
                    enabled: !page.controller.loading
                    text: page.controller.loading ? "" : "⟳"
                    font.pixelSize: 20
                    AppToolTip { text: "Actualizar"; shown: salasRefreshButton.hovered }
                    onClicked: page.controller.reload()
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 22
                        height: 22
                        running: page.controller.loading
                        visible: running
                    }
                }
            }

            AppText {
                objectName: "salasPublicHeading"
                text: page.controller.publicHeading
                size: 16
                font.bold: true
            }

            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.controller.publicView === "loading"
                running: visible
            }
            Column {
                objectName: "salasError"
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 8
                visible: page.controller.publicView === "error"
                Item {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 48
                    height: 40
                    AppText { anchors.centerIn: parent; text: "☁"; size: 36; color: Theme.textMuted }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 50
                        height: 3
                        rotation: -40
                        color: Theme.textMuted
                    }
                }
                AppText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: page.controller.loadError
                    color: Theme.textMuted
                }
            }
            AppText {
                objectName: "salasUnconfigured"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.controller.publicView === "unconfigured"
                horizontalAlignment: Text.AlignHCenter
                text: "Las salas Party no están configuradas en esta instalación."
                color: Theme.textMuted
            }
            AppText {
                objectName: "salasEmpty"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: page.controller.publicView === "empty"
                horizontalAlignment: Text.AlignHCenter
                text: "No hay salas públicas con ese filtro.\nCrea una desde el reproductor (botón Party)."
                color: Theme.textMuted
            }

            Grid {
                id: grid
                objectName: "salasGrid"
                visible: page.controller.publicView === "grid"
                width: parent.width
                columns: page.columns
                spacing: 12
                Repeater {
                    model: page.controller.publicCards
                    delegate: Rectangle {
                        id: card
                        required property var modelData
                        objectName: "salasCard_" + modelData.code
                        width: (grid.width - (page.columns - 1) * grid.spacing) / page.columns
                        height: 118
                        radius: 12
                        color: cardHover.hovered ? Theme.fillHover : Theme.cardRest
                        border.width: 1
                        border.color: cardHover.hovered ? Theme.accentOutlineStrong
                                                        : Theme.fillRaised
                        HoverHandler { id: cardHover }
                        TapHandler { onTapped: page.controller.joinRoom(card.modelData.code) }

                        RoundedPicture {
                            id: poster
                            x: 12
                            y: 12
                            width: 44
                            height: 62
                            radius: 6
                            color: Theme.tileSurface
                            source: card.modelData.poster
                            AppText {
                                anchors.centerIn: parent
                                visible: poster.status !== Image.Ready
                                text: "🎬"
                                size: 18
                            }
                        }
                        Column {
                            anchors.left: poster.right
                            anchors.leftMargin: 10
                            anchors.right: parent.right
                            anchors.rightMargin: 12
                            y: 10
                            spacing: 4
                            AppText {
                                width: parent.width
                                text: card.modelData.title
                                maximumLineCount: 2
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                font.bold: true
                            }
                            AppText {
                                width: parent.width
                                text: card.modelData.line
                                size: 12
                                elide: Text.ElideRight
                                color: Theme.textMuted
                            }
                            Row {
                                spacing: 6
                                Rectangle {
                                    width: liveText.implicitWidth + 12
                                    height: 18
                                    radius: 9
                                    color: card.modelData.live ? Theme.accent : Theme.glass
                                    AppText {
                                        id: liveText
                                        anchors.centerIn: parent
                                        text: card.modelData.badge
                                        size: 10
                                        font.bold: true
                                    }
                                }
                                Rectangle {
                                    width: countText.implicitWidth + 12
                                    height: 18
                                    radius: 9
                                    color: Theme.glass
                                    AppText {
                                        id: countText
                                        anchors.centerIn: parent
                                        text: card.modelData.members
                                        size: 10
                                    }
                                }
                            }
                        }
                        AppText {
                            x: 12
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 12
                            width: parent.width - joinButton.width - 30
                            text: card.modelData.footer
                            size: 11.5
                            elide: Text.ElideRight
                            color: Theme.textFaint
                        }
                        AppButton {
                            id: joinButton
                            objectName: "salasJoin_" + card.modelData.code
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 8
                            text: "Unirse"
                            textSize: 12.5
                            onClicked: page.controller.joinRoom(card.modelData.code)
                        }
                    }
                }
            }
        }
    }

    // The delete confirmation of an own room.
    AppDialog {
        id: deleteDialog
        objectName: "salasDeleteDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        visible: page.controller.deleteAsked
        title: "Eliminar sala"
        width: 420
        onClosed: page.controller.answerDelete(false)
        contentItem: AppText {
            text: page.controller.deleteText
            wrapMode: Text.Wrap
            color: Theme.textSecondary
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            AppButton {
                objectName: "salasDeleteConfirm"
                text: "Eliminar"
                tint: Theme.danger
                onClicked: page.controller.answerDelete(true)
            }
            AppButton {
                objectName: "salasDeleteCancel"
                text: "Cancelar"
                kind: AppButton.Flat
                onClicked: page.controller.answerDelete(false)
            }
        }
    }
}
