pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The launcher's downloads tab. Every line, figure and action comes from
// the controller; this file only draws them and opens the sheets.
Item {
    id: page
    objectName: "downloadsPage"
    property LauncherController launcher
    onVisibleChanged: page.controller.setShown(page.visible)
    property DownloadsPageController controller: DownloadsPageController {
        services: Services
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

    component ToolChip: AbstractButton {
        id: toolChip
        property bool highlighted: false
        height: 32
        padding: 12
        contentItem: AppText {
            text: toolChip.text
            size: 13
            color: toolChip.highlighted ? Theme.info : Theme.textSecondary
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 16
            color: toolChip.highlighted ? Theme.infoFill : Theme.fillSubtle
            border.color: toolChip.highlighted ? Theme.info : Theme.outline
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
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.dividerFaint }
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
            required property string rowId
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
                color: Theme.fillFaint
                border.color: Theme.outlineSubtle
                MouseArea {
                    anchors.fill: parent
                    onClicked: page.controller.toggleSeason(line.rowId)
                }
                DownloadThumb { x: 10; anchors.verticalCenter: parent.verticalCenter; source: line.kind === "season" ? line.poster : "" }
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
                    onClicked: page.controller.openSeriesDetails(line.rowId)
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
                entryId: line.rowId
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
                onActed: (action) => page.controller.act(line.rowId, action)
            }
        }
    }


    DownloadsLimitSheet {
        id: threadsSheet
        objectName: "downloadsThreadsSheet"
        heading: "Hilos por descarga"
        text: "Conexiones paralelas (segmentos HLS / rangos). Más hilos = más velocidad, más CPU/red."
        note: "Recomendado: 4–8 (HLS), 6–12 (archivos grandes)"
        value: page.controller.maxParallel
        maximum: 16
        onChosen: (v) => page.controller.setParallel(v)
    }
    DownloadsLimitSheet {
        id: concurrentSheet
        objectName: "downloadsConcurrentSheet"
        heading: "Descargas a la vez"
        text: "Cuántos títulos se descargan en paralelo. 1–2 es más estable en redes lentas."
        value: page.controller.maxConcurrent
        maximum: 4
        onChosen: (v) => page.controller.setConcurrent(v)
    }

    AppSheet {
        id: queueSheet
        objectName: "downloadsQueueSheet"
        height: (parent ? parent.height : page.height) * 0.55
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
                DownloadThumb { x: 20; anchors.verticalCenter: parent.verticalCenter; source: queued.modelData.poster }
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
        background: Rectangle { color: Theme.dialog; radius: Theme.dialogRadius }
        contentItem: BusyIndicator { running: loadingCard.visible }
    }


    DownloadsStorageDialog {
        id: storageDialog
        objectName: "downloadsStorageDialog"
        controller: page.controller
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(560, page.width - 40)
        onDeleteAsked: (path) => {
            confirmDialog.path = path
            confirmDialog.open()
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
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
        Timer { id: toastTimer; interval: 4000 }
    }
}
