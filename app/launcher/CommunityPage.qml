pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The community tab: repositories found on the code host, filtered by a
// text, each installed or removed from its card.
Item {
    id: page
    objectName: "communityPage"
    property LauncherController launcher
    property CommunityPageController controller: CommunityPageController {
        services: Services
        context: page
        onStateChanged: uninstallAsked ? uninstallDialog.open() : uninstallDialog.close()
        onNotice: (text, error) => {
            if (page.launcher)
                page.launcher.notice(text, error)
        }
    }
    // 4 columns from a 1200 px window, 3 from 900, else 2; fewer where a card
    // would leave its title a few letters (the narrow window, a large text).
    readonly property int columns: Math.max(2, Math.min(width >= 1200 - 228 ? 4 : (width >= 900 - 228 ? 3 : 2),
                                                        Math.floor(width / Theme.px(230))))

    Component.onCompleted: controller.start()

    BusyIndicator {
        anchors.centerIn: parent
        visible: page.controller.loading
        running: visible
    }

    Column {
        anchors.centerIn: parent
        spacing: 12
        visible: !page.controller.loading && page.controller.loadError !== ""
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.controller.loadError
            color: Theme.textMuted
        }
        AppButton {
            objectName: "communityRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Reintentar"
            onClicked: page.controller.reload(false)
        }
    }

    Item {
        anchors.fill: parent
        anchors.margins: 24
        visible: !page.controller.loading && page.controller.loadError === ""

        TextField {
            id: filterField
            objectName: "communityFilter"
            width: parent.width - 56
            leftPadding: 40
            rightPadding: 40
            placeholderText: "Buscar repositorios…"
            font.pixelSize: Theme.px(14)
            onTextEdited: page.controller.filter = text
            AppText {
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                text: "⚲"
                size: 16
                color: Theme.textMuted
            }
            AppButton {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: page.controller.filter !== ""
                kind: AppButton.Flat
                text: "✕"
                onClicked: {
                    filterField.text = ""
                    page.controller.filter = ""
                }
            }
        }
        RoundButton {
            id: communityRefreshButton
            objectName: "communityRefresh"
            anchors.right: parent.right
            anchors.verticalCenter: filterField.verticalCenter
            flat: true
            text: "⟳"
            font.pixelSize: 20
            AppToolTip { text: "Actualizar (recarga iconos)"; shown: communityRefreshButton.hovered }
            onClicked: page.controller.reload(true)
        }
        AppText {
            id: countLine
            objectName: "communityCount"
            anchors.top: filterField.bottom
            anchors.topMargin: 10
            text: page.controller.countText
            size: 12.5
            color: Theme.textMuted
        }
        AppText {
            id: searchFailure
            objectName: "communitySearchFailure"
            anchors.top: countLine.bottom
            anchors.topMargin: 6
            width: parent.width
            visible: page.controller.searchFailure !== ""
            text: page.controller.searchFailure
            size: 12.5
            color: Theme.textSecondary
            wrapMode: Text.Wrap
        }
        AppText {
            anchors.centerIn: parent
            visible: page.controller.cards.length === 0
            text: "No se encontraron repositorios"
            color: Theme.textMuted
        }
        GridView {
            id: grid
            objectName: "communityGrid"
            anchors.top: searchFailure.visible ? searchFailure.bottom : countLine.bottom
            anchors.topMargin: 12
            anchors.bottom: parent.bottom
            width: parent.width
            clip: true
            cellWidth: Math.floor(width / page.columns)
            cellHeight: (cellWidth - 12) / (page.columns === 2 ? 1.6 : 1.75) + 12
            model: page.controller.cards
            delegate: Item {
                id: cell
                required property var modelData
                objectName: "communityCard_" + modelData.path
                width: grid.cellWidth
                height: grid.cellHeight
                Rectangle {
                    id: card
                    width: parent.width - 12
                    height: parent.height - 12
                    radius: 14
                    scale: hover.hovered ? 1.015 : 1
                    border.width: 1
                    border.color: hover.hovered ? Theme.accentGlow : Theme.outlineFaint
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Theme.fillSubtle }
                        GradientStop { position: 1; color: Theme.tileFade }
                    }
                    Behavior on scale { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }
                    HoverHandler { id: hover }

                    RoundedPicture {
                        id: icon
                        objectName: "communityIcon_" + cell.modelData.path
                        x: 14; y: 14; width: 44; height: 44; radius: 11
                        color: Theme.tileSurface
                        source: cell.modelData.icon
                        sourceSize.width: 96
                        sourceSize.height: 96
                        // The border lies over the picture.
                        Rectangle {
                            anchors.fill: parent
                            radius: 11
                            color: "transparent"
                            border.width: 1
                            border.color: Theme.outlineSubtle
                        }
                        AppText {
                            anchors.centerIn: parent
                            visible: icon.status !== Image.Ready
                            text: cell.modelData.title !== "" ? cell.modelData.title.charAt(0).toUpperCase() : "?"
                            size: 18
                            font.bold: true
                            color: Theme.textMuted
                        }
                    }
                    Column {
                        anchors.left: icon.right
                        anchors.leftMargin: 10
                        // Without stars the title takes their place too.
                        anchors.right: stars.visible ? stars.left : parent.right
                        anchors.rightMargin: stars.visible ? 6 : 14
                        anchors.verticalCenter: icon.verticalCenter
                        AppText {
                            objectName: "communityTitle_" + cell.modelData.path
                            width: parent.width
                            text: cell.modelData.title
                            size: 13.5
                            font.bold: true
                            elide: Text.ElideRight
                        }
                        AppText {
                            width: parent.width
                            text: cell.modelData.author
                            size: 11
                            color: Theme.textFaint
                            elide: Text.ElideRight
                        }
                    }
                    Row {
                        id: stars
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: icon.verticalCenter
                        spacing: 3
                        visible: cell.modelData.stars > 0
                        AppText { text: "★"; size: 12; color: Theme.star }
                        AppText { text: String(cell.modelData.stars); size: 10.5; color: Theme.textMuted }
                    }
                    AppButton {
                        objectName: "communityAction_" + cell.modelData.path
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 12
                        x: 12
                        width: parent.width - 24
                        height: 36
                        // Drawn the whole 36 px: the style's insets would leave 24.
                        topInset: 0
                        bottomInset: 0
                        kind: cell.modelData.installed ? AppButton.Outlined : AppButton.Filled
                        textColor: cell.modelData.installed ? Theme.danger : Theme.buttonText
                        borderColor: Theme.danger
                        text: cell.modelData.installed ? "Desinstalar" : "Instalar"
                        onClicked: cell.modelData.installed ? page.controller.uninstall(cell.modelData.path)
                                                            : page.controller.install(cell.modelData.path)
                    }
                }
            }
        }
    }

    // The progress view while a preview or an install runs.
    Popup {
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        visible: page.controller.working
        background: Item {}
        BusyIndicator { running: true }
    }

    AppDialog {
        id: uninstallDialog
        objectName: "communityUninstallDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "Desinstalar repositorio"
        width: 420
        onClosed: page.controller.answerUninstall(false)
        contentItem: AppText {
            text: page.controller.uninstallText
            wrapMode: Text.Wrap
            color: Theme.textSecondary
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            AppButton {
                objectName: "communityUninstallConfirm"
                text: "Desinstalar"
                tint: Theme.danger
                onClicked: page.controller.answerUninstall(true)
            }
            AppButton {
                text: "Cancelar"
                kind: AppButton.Flat
                onClicked: page.controller.answerUninstall(false)
            }
        }
    }
}
