pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// The launcher's downloads tab. Every line, figure and action comes from
// the controller; this file only draws them and opens the sheets.
Item {
    id: page
    objectName: "downloadsPage"
    property LauncherController launcher
    onVisibleChanged: page.controller.setShown(page.visible)
    property DownloadsPageController controller: DownloadsPageController {
        downloadService: Services.downloadService
        repoManager: Services.repoManager
        onNotice: (text) => {
            toast.text = text
            toastTimer.restart()
        }
        onStorageChanged: {
            if (storageLoading)
                loadingCard.open()
            else
                loadingCard.close()
            if (storageShown)
                storageDialog.open()
            else
                storageDialog.close()
        }
    }

    readonly property var actionIcons: ({
        play: "▶", convert: "⇄", cancelConversion: "⊘", folder: "📁", pause: "⏸",
        resume: "▷", cancel: "✕", remove: "🗑", retry: "↻"
    })
    readonly property var actionTips: ({
        play: "Reproducir", convert: "Convertir a MKV", cancelConversion: "Cancelar conversión",
        folder: "Ver carpeta", pause: "Pausar", resume: "Reanudar", cancel: "Cancelar y borrar",
        remove: "Eliminar", retry: "Reintentar"
    })

    component ToolChip: AbstractButton {
        id: toolChip
        property bool highlighted: false
        height: 32
        padding: 12
        contentItem: AppText {
            text: toolChip.text
            size: 13
            color: toolChip.highlighted ? "#7DD3FC" : Theme.textSecondary
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 16
            color: toolChip.highlighted ? Qt.rgba(0x7D / 255, 0xD3 / 255, 0xFC / 255, 0.15) : Qt.rgba(1, 1, 1, 0.06)
            border.color: toolChip.highlighted ? "#7DD3FC" : Qt.rgba(1, 1, 1, 0.12)
        }
    }

    component IconButton: AbstractButton {
        id: iconButton
        property string tip
        width: 32
        height: 32
        AppToolTip { text: iconButton.tip; shown: iconButton.hovered && iconButton.tip.length > 0 }
        contentItem: AppText {
            text: iconButton.text
            size: 15
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Theme.textSecondary
        }
        background: Rectangle { radius: 16; color: iconButton.hovered ? Theme.hoverLight : "transparent" }
    }

    component Thumb: RoundedPicture {
        id: thumb
        width: 48
        height: 68
        radius: 6
        color: "#1B2029"
        AppText {
            anchors.centerIn: parent
            visible: String(thumb.source).length === 0
            text: "🎞"
            color: Theme.textFaint
        }
    }

    // A limit sheet: title, text, minus / value / plus and a slider.
    component LimitSheet: Drawer {
        id: limitSheet
        property string heading
        property string text
        property string note
        property int value
        property int maximum
        signal chosen(int value)
        edge: Qt.BottomEdge
        width: page.width
        height: limitColumn.implicitHeight + 40
        modal: true
        Column {
            id: limitColumn
            x: 24
            y: 20
            width: parent.width - 48
            spacing: 12
            AppText { text: limitSheet.heading; size: 18; font.bold: true }
            AppText { width: parent.width; text: limitSheet.text; color: Theme.textSecondary; wrapMode: Text.Wrap }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 24
                AppButton {
                    objectName: limitSheet.objectName + "Minus"
                    kind: AppButton.Outlined
                    text: "−"
                    enabled: limitSheet.value > 1
                    onClicked: limitSheet.chosen(limitSheet.value - 1)
                }
                AppText {
                    objectName: limitSheet.objectName + "Value"
                    anchors.verticalCenter: parent.verticalCenter
                    text: String(limitSheet.value)
                    size: 32
                    font.bold: true
                }
                AppButton {
                    objectName: limitSheet.objectName + "Plus"
                    kind: AppButton.Outlined
                    text: "+"
                    enabled: limitSheet.value < limitSheet.maximum
                    onClicked: limitSheet.chosen(limitSheet.value + 1)
                }
            }
            Slider {
                width: parent.width
                from: 1
                to: limitSheet.maximum
                stepSize: 1
                value: limitSheet.value
                onMoved: limitSheet.chosen(Math.round(value))
            }
            AppText {
                visible: limitSheet.note.length > 0
                text: limitSheet.note
                size: 12
                color: Theme.textMuted
            }
        }
    }

    // The tool row.
    Item {
        id: tools
        width: parent.width
        height: 56
        Row {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            ToolChip {
                objectName: "downloadsThreadsChip"
                text: "Hilos " + page.controller.maxParallel
                onClicked: threadsSheet.open()
            }
            ToolChip {
                objectName: "downloadsConcurrentChip"
                text: "A la vez " + page.controller.maxConcurrent
                onClicked: concurrentSheet.open()
            }
            ToolChip {
                objectName: "downloadsQueueChip"
                visible: page.controller.queuedCount > 0
                highlighted: true
                text: "Cola (" + page.controller.queuedCount + ")"
                onClicked: queueSheet.open()
            }
        }
        IconButton {
            objectName: "downloadsStorage"
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            text: "▤"
            tip: "Almacenamiento"
            onClicked: page.controller.openStorage()
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.06) }
    }

    Column {
        anchors.centerIn: list
        visible: !page.controller.hasDownloads
        spacing: 10
        AppText { anchors.horizontalCenter: parent.horizontalCenter; text: "⇩"; size: 48; color: Theme.textFaint }
        AppText { text: "No hay descargas"; color: Theme.textMuted; size: 16 }
    }

    ListView {
        id: list
        objectName: "downloadsList"
        anchors.top: tools.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        spacing: 8
        topMargin: 12
        bottomMargin: 24
        visible: page.controller.hasDownloads
        model: page.controller.entries
        ScrollBar.vertical: ScrollBar {}
        // One delegate for every kind of line; only the line's own part is shown.
        delegate: Item {
            id: line
            required property int index
            required property string kind
            required property string entryId
            required property string title
            required property string details
            required property string poster
            required property string statusWord
            required property string statusColor
            required property string statusText
            required property bool showProgress
            required property real progress
            required property bool indeterminate
            required property string barColor
            required property string error
            required property var actions
            required property bool expanded
            readonly property bool isTile: kind === "tile" || kind === "episode"
            x: 20
            width: ListView.view.width - 40
            height: kind === "heading" ? headingText.implicitHeight
                  : kind === "queueButton" ? 44
                  : kind === "season" ? 88 : tileItem.height

            AppText {
                id: headingText
                visible: line.kind === "heading"
                topPadding: 8
                text: line.title
                size: 15
                font.bold: true
                color: Theme.textSecondary
            }
            AppButton {
                objectName: visible ? "downloadsQueueButton" : ""
                visible: line.kind === "queueButton"
                kind: AppButton.Outlined
                text: "☰  " + line.title
                onClicked: queueSheet.open()
            }
            Rectangle {
                objectName: visible ? "downloadsSeason_" + line.index : ""
                visible: line.kind === "season"
                width: parent.width
                height: 88
                radius: 12
                color: Qt.rgba(1, 1, 1, 0.04)
                border.color: Qt.rgba(1, 1, 1, 0.08)
                MouseArea {
                    anchors.fill: parent
                    onClicked: page.controller.toggleSeason(line.entryId)
                }
                Thumb { x: 10; anchors.verticalCenter: parent.verticalCenter; source: line.kind === "season" ? line.poster : "" }
                Column {
                    x: 70
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 260
                    AppText { width: parent.width; text: line.title; elide: Text.ElideRight; font.weight: Font.DemiBold }
                    AppText { text: line.details; size: 12; color: Theme.textMuted }
                }
                AppButton {
                    objectName: parent.visible ? "downloadsMoreEpisodes_" + line.index : ""
                    anchors.right: chevron.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    kind: AppButton.Flat
                    textSize: 12
                    text: "Más capítulos"
                    onClicked: page.controller.openSeriesDetails(line.entryId)
                }
                AppText {
                    id: chevron
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: line.expanded ? "⌃" : "⌄"
                    size: 18
                }
            }
            DownloadTile {
                id: tileItem
                visible: line.isTile
                width: parent.width
                row: line.index
                entryId: line.entryId
                title: line.title
                details: line.details
                poster: line.isTile ? line.poster : ""
                statusWord: line.statusWord
                statusColor: line.statusColor
                statusText: line.statusText
                showProgress: line.showProgress
                progress: line.progress
                indeterminate: line.indeterminate
                barColor: line.barColor
                error: line.error
                actions: line.isTile ? line.actions : []
                compact: line.kind === "episode"
            }
        }
    }

    // One download row; compact inside an open season card.
    component DownloadTile: Rectangle {
        id: tile
        property int row
        property string entryId
        property string title
        property string details
        property string poster
        property string statusWord
        property string statusColor
        property string statusText
        property bool showProgress
        property real progress
        property bool indeterminate
        property string barColor
        property string error
        property var actions: []
        property bool compact: false
        objectName: visible ? "downloadsTile_" + row : ""
        height: Math.max(compact ? 0 : 88, tileColumn.implicitHeight + 20)
        radius: 12
        color: compact ? "transparent" : Qt.rgba(1, 1, 1, 0.04)
        border.color: compact ? "transparent" : Qt.rgba(1, 1, 1, 0.08)
        Thumb {
            visible: !tile.compact
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            source: tile.poster
        }
        Column {
            id: tileColumn
            x: tile.compact ? 24 : 70
            y: 10
            width: parent.width - x - actionRow.width - 20
            spacing: 3
            AppText { width: parent.width; text: tile.title; elide: Text.ElideRight; font.weight: Font.DemiBold }
            AppText { width: parent.width; visible: text.length > 0; text: tile.details; size: 12; color: Theme.textMuted; elide: Text.ElideRight }
            Row {
                spacing: 8
                AppText { text: tile.statusWord; size: 12; color: tile.statusColor; font.weight: Font.DemiBold }
                AppText { visible: text.length > 0; text: tile.statusText; size: 12; color: Theme.textSecondary }
            }
            ProgressBar {
                visible: tile.showProgress
                width: parent.width
                from: 0
                to: 1
                value: tile.progress
                indeterminate: tile.indeterminate
                Material.accent: tile.barColor.length > 0 ? tile.barColor : Theme.accent
            }
            AppText {
                visible: tile.error.length > 0
                width: parent.width
                text: tile.error
                size: 12
                color: Theme.danger
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
        Row {
            id: actionRow
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            Repeater {
                model: tile.actions
                delegate: IconButton {
                    required property string modelData
                    objectName: "downloadsAction_" + tile.row + "_" + modelData
                    text: page.actionIcons[modelData]
                    tip: page.actionTips[modelData]
                    onClicked: page.controller.act(tile.entryId, modelData)
                }
            }
        }
    }

    LimitSheet {
        id: threadsSheet
        objectName: "downloadsThreadsSheet"
        parent: Overlay.overlay
        heading: "Hilos por descarga"
        text: "Conexiones paralelas (segmentos HLS / rangos). Más hilos = más velocidad, más CPU/red."
        note: "Recomendado: 4–8 (HLS), 6–12 (archivos grandes)"
        value: page.controller.maxParallel
        maximum: 16
        onChosen: (v) => page.controller.setParallel(v)
    }
    LimitSheet {
        id: concurrentSheet
        objectName: "downloadsConcurrentSheet"
        parent: Overlay.overlay
        heading: "Descargas a la vez"
        text: "Cuántos títulos se descargan en paralelo. 1–2 es más estable en redes lentas."
        value: page.controller.maxConcurrent
        maximum: 4
        onChosen: (v) => page.controller.setConcurrent(v)
    }

    Drawer {
        id: queueSheet
        objectName: "downloadsQueueSheet"
        parent: Overlay.overlay
        edge: Qt.BottomEdge
        width: page.width
        height: (parent ? parent.height : page.height) * 0.55
        modal: true
        Item {
            id: queueHead
            width: parent.width
            height: 56
            Row {
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                AppText { text: "Cola de descargas"; size: 17; font.bold: true }
                Rectangle {
                    width: badge.implicitWidth + 14
                    height: 22
                    radius: 11
                    color: Theme.accent
                    AppText { id: badge; anchors.centerIn: parent; text: String(page.controller.queuedCount); size: 12 }
                }
            }
            IconButton {
                objectName: "downloadsQueueClose"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: "✕"
                onClicked: queueSheet.close()
            }
        }
        AppText {
            anchors.centerIn: parent
            visible: page.controller.queue.length === 0
            text: "Cola vacía"
            color: Theme.textMuted
        }
        ListView {
            anchors.top: queueHead.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            clip: true
            model: page.controller.queue
            delegate: Item {
                id: queued
                required property var modelData
                width: ListView.view.width
                height: 80
                Thumb { x: 20; anchors.verticalCenter: parent.verticalCenter; source: queued.modelData.poster }
                Column {
                    x: 80
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 140
                    AppText { width: parent.width; text: queued.modelData.title; elide: Text.ElideRight }
                    AppText { width: parent.width; text: queued.modelData.line; size: 12; color: Theme.textMuted; elide: Text.ElideRight }
                }
                IconButton {
                    anchors.right: parent.right
                    anchors.rightMargin: 20
                    anchors.verticalCenter: parent.verticalCenter
                    text: "✕"
                    tip: "Cancelar"
                    onClicked: page.controller.cancelQueued(queued.modelData.id)
                }
            }
        }
    }

    Popup {
        id: loadingCard
        objectName: "downloadsStorageLoading"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        contentItem: BusyIndicator { running: loadingCard.visible }
    }

    AppDialog {
        id: storageDialog
        objectName: "downloadsStorageDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(560, page.width - 40)
        modal: true
        header: AppText { padding: 20; bottomPadding: 4; text: "Almacenamiento"; size: 18; font.bold: true }
        onClosed: page.controller.closeStorage()
        Column {
            width: storageDialog.availableWidth
            spacing: 10
            Rectangle {
                width: parent.width
                height: figures.implicitHeight + 24
                radius: 10
                color: Qt.rgba(1, 1, 1, 0.05)
                Column {
                    id: figures
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 6
                    AppText { text: page.controller.usedText }
                    AppText { text: page.controller.freeText; color: Theme.textSecondary }
                    Rectangle {
                        visible: page.controller.usedFraction >= 0
                        width: parent.width
                        height: 6
                        radius: 3
                        color: Qt.rgba(1, 1, 1, 0.1)
                        Rectangle {
                            width: parent.width * Math.max(0, page.controller.usedFraction)
                            height: parent.height
                            radius: 3
                            color: Theme.accent
                        }
                    }
                }
            }
            AppText { width: parent.width; text: page.controller.rootPath; size: 11; color: Theme.textFaint; elide: Text.ElideMiddle }
            Rectangle { width: parent.width; height: 1; color: Qt.rgba(1, 1, 1, 0.08) }
            AppText {
                visible: page.controller.tree.length === 0
                text: "No hay carpetas de descarga"
                color: Theme.textMuted
            }
            ListView {
                width: parent.width
                height: Math.min(300, contentHeight)
                clip: true
                model: page.controller.tree
                delegate: Column {
                    id: entry
                    required property var modelData
                    required property int index
                    property bool open: false
                    width: ListView.view.width
                    Item {
                        width: parent.width
                        height: 40
                        MouseArea { anchors.fill: parent; onClicked: entry.open = !entry.open }
                        AppText {
                            x: 4
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 140
                            text: (entry.open ? "▾ " : "▸ ") + entry.modelData.name
                            elide: Text.ElideRight
                        }
                        AppText {
                            anchors.right: del.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: entry.modelData.sizeText
                            size: 12
                            color: Theme.textMuted
                        }
                        IconButton {
                            id: del
                            objectName: "downloadsDeleteFolder_" + entry.index
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            text: "🗑"
                            tip: "Borrar carpeta"
                            onClicked: {
                                confirmDialog.path = entry.modelData.path
                                confirmDialog.open()
                            }
                        }
                    }
                    Repeater {
                        model: entry.open ? entry.modelData.files : []
                        delegate: Item {
                            id: fileLine
                            required property var modelData
                            width: entry.width
                            height: 24
                            AppText { x: 24; width: parent.width - 120; text: fileLine.modelData.name; size: 12; color: Theme.textSecondary; elide: Text.ElideRight }
                            AppText { anchors.right: parent.right; anchors.rightMargin: 40; text: fileLine.modelData.sizeText; size: 11; color: Theme.textMuted }
                        }
                    }
                }
            }
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            AppButton {
                objectName: "downloadsStorageClose"
                text: "Cerrar"
                kind: AppButton.Flat
                onClicked: storageDialog.close()
            }
            AppButton {
                objectName: "downloadsStorageRoot"
                text: "Abrir raíz"
                kind: AppButton.Outlined
                onClicked: page.controller.openRoot()
            }
        }
    }

    AppDialog {
        id: confirmDialog
        objectName: "downloadsDeleteConfirm"
        property string path
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: 420
        modal: true
        header: AppText { padding: 20; bottomPadding: 4; text: "¿Borrar?"; size: 18; font.bold: true }
        contentItem: AppText {
            text: "Se eliminará:\n" + confirmDialog.path
            wrapMode: Text.WrapAnywhere
            color: Theme.textSecondary
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            AppButton {
                objectName: "downloadsDeleteYes"
                text: "Borrar"
                tint: Theme.danger
                onClicked: {
                    confirmDialog.close()
                    page.controller.deleteFolder(confirmDialog.path)
                }
            }
            AppButton {
                text: "Cancelar"
                kind: AppButton.Flat
                onClicked: confirmDialog.close()
            }
        }
    }

    Rectangle {
        id: toast
        objectName: "downloadsNotice"
        property alias text: toastText.text
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: toastText.implicitWidth + 32
        height: 40
        radius: 10
        color: Theme.dialog
        visible: toastTimer.running
        z: 5
        AppText { id: toastText; anchors.centerIn: parent }
        Timer { id: toastTimer; interval: 4000 }
    }
}
