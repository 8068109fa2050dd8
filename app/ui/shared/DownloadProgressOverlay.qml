pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// Draws its child and, over it, the floating panel of running and just
// finished downloads: a chip when collapsed, else a header and one card each.
Item {
    id: overlay
    default property alias content: holder.data
    property DownloadOverlayController controller: DownloadOverlayController {
        downloadService: Services.downloadService
    }
    readonly property DownloadOverlayController panelController: controller
    // Where the chip rests until dragged: centred at the right end of this
    // strip (the title bar's empty part), where it covers nothing of any
    // screen. Without room there (full screen has no bar) it rests at the
    // open panel's corner.
    property rect restStrip: Qt.rect(0, 0, 0, 0)
    // Where the screens start: the open panel rests just below.
    property real pagesTop: 0

    Item {
        id: holder
        anchors.fill: parent
    }

    component MiniIcon: AbstractButton {
        id: mini
        property color tint: Theme.textSecondary
        width: 22
        height: 22
        contentItem: AppText {
            text: mini.text
            size: 14
            color: mini.tint
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle { radius: 11; color: mini.hovered ? Theme.hoverLight : "transparent" }
    }

    Item {
        id: panel
        objectName: "downloadPanel"
        visible: overlay.panelController.shown
        z: 50
        // Its bounds follow what it draws at once: an animated height let a
        // press on a card just opened through to the page beneath.
        width: overlay.panelController.collapsed ? chip.width : overlay.panelController.cardWidth
        height: overlay.panelController.collapsed ? chip.height : column.implicitHeight
        readonly property bool inStrip: overlay.panelController.collapsed
                                        && overlay.restStrip.width >= chip.width + 16
                                        && overlay.restStrip.height >= chip.height
        x: overlay.panelController.dragged ? overlay.panelController.dragOffset.x
           : inStrip ? overlay.restStrip.x + overlay.restStrip.width - chip.width - 8
           : overlay.width - width - 10
        y: overlay.panelController.dragged ? overlay.panelController.dragOffset.y
           : inStrip ? overlay.restStrip.y + (overlay.restStrip.height - chip.height) / 2
           : overlay.pagesTop + 8

        // Presses on the panel are its own: none reaches the page beneath.
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
        // The panel follows the pointer from where it was when the drag began.
        DragHandler {
            target: null
            property point origin
            onActiveChanged: if (active) origin = Qt.point(panel.x, panel.y)
            onTranslationChanged: if (active) overlay.panelController.dragTo(
                                      origin.x + translation.x, origin.y + translation.y,
                                      overlay.width, overlay.height)
        }

        Row {
            id: chip
            objectName: "downloadPanelChip"
            visible: overlay.panelController.collapsed
            spacing: 6
            Rectangle {
                width: chipText.implicitWidth + 28
                height: 32
                radius: 16
                color: Theme.dialog
                border.color: Theme.outlineSoft
                AppText {
                    id: chipText
                    anchors.centerIn: parent
                    text: "⇩ " + overlay.panelController.count
                    font.bold: true
                }
                MouseArea {
                    objectName: "downloadPanelExpand"
                    anchors.fill: parent
                    onClicked: overlay.panelController.setCollapsed(false)
                }
            }
            MiniIcon {
                objectName: "downloadPanelChipClose"
                anchors.verticalCenter: parent.verticalCenter
                text: "✕"
                tint: Theme.danger
                onClicked: overlay.panelController.dismiss()
            }
        }

        Column {
            id: column
            visible: !overlay.panelController.collapsed
            width: parent.width
            spacing: 6
            Rectangle {
                width: parent.width
                height: 34
                radius: 10
                color: Theme.dialog
                Row {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    AppText { text: "⋮⋮"; color: Theme.textFaint; size: 12 }
                    AppText { text: "⇩"; color: Theme.info }
                    AppText {
                        objectName: "downloadPanelHeader"
                        text: overlay.panelController.headerText
                        font.bold: true
                        size: 13
                    }
                }
                Row {
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    MiniIcon {
                        objectName: "downloadPanelCollapse"
                        text: "–"
                        onClicked: overlay.panelController.setCollapsed(true)
                    }
                    MiniIcon {
                        objectName: "downloadPanelClose"
                        text: "✕"
                        tint: Theme.danger
                        onClicked: overlay.panelController.dismiss()
                    }
                }
            }
            Repeater {
                model: overlay.panelController.cards
                delegate: Rectangle {
                    id: card
                    required property int index
                    required property string rowId
                    required property string title
                    required property string repoName
                    required property string icon
                    required property var actions
                    required property bool completed
                    required property real progress
                    required property bool indeterminate
                    required property string barColor
                    required property string statusText
                    required property string eta
                    objectName: "downloadCard_" + index
                    width: overlay.panelController.cardWidth
                    height: cardColumn.implicitHeight + 20
                    radius: 12
                    color: Theme.overlayCard
                    border.color: Theme.outlineSubtle
                    Column {
                        id: cardColumn
                        x: 10
                        y: 10
                        width: parent.width - 20
                        spacing: 4
                        Row {
                            width: parent.width
                            spacing: 6
                            AppText {
                                text: card.icon === "done" ? "✓" : card.icon === "film" ? "🎞" : card.icon === "pause" ? "⏸" : "⇩"
                                color: card.icon === "done" ? Theme.done : card.icon === "pause" ? Theme.rating : Theme.info
                            }
                            AppText {
                                width: parent.width - 24 - card.actions.length * 24
                                text: card.title
                                elide: Text.ElideRight
                                font.weight: Font.DemiBold
                                size: 13
                            }
                            Repeater {
                                model: card.actions
                                delegate: MiniIcon {
                                    required property string modelData
                                    objectName: "downloadCardAction_" + card.index + "_" + modelData
                                    text: modelData === "pause" ? "⏸" : modelData === "resume" ? "▶" : modelData === "stop" ? "■" : "✕"
                                    onClicked: overlay.panelController.act(card.rowId, modelData)
                                }
                            }
                        }
                        AppText {
                            width: parent.width
                            text: card.repoName
                            size: 11
                            color: Theme.textMuted
                            elide: Text.ElideRight
                        }
                        AppButton {
                            objectName: "downloadCardOpen_" + card.index
                            visible: card.completed
                            width: parent.width
                            text: "Ver descarga"
                            onClicked: overlay.panelController.goDownloads()
                        }
                        ProgressBar {
                            visible: !card.completed
                            width: parent.width
                            height: 3
                            from: 0
                            to: 1
                            value: card.progress
                            indeterminate: card.indeterminate
                            Material.accent: card.barColor
                        }
                        Item {
                            visible: !card.completed
                            width: parent.width
                            height: statusLabel.implicitHeight
                            AppText {
                                id: statusLabel
                                text: card.statusText
                                size: 11
                                color: Theme.textSecondary
                            }
                            AppText {
                                anchors.right: parent.right
                                text: card.eta
                                size: 11
                                color: Theme.textMuted
                            }
                        }
                    }
                }
            }
        }
    }
}
