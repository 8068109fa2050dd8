pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// The storage dialog: the space used and free, the root and its folders.
AppDialog {
    id: storageDialog
    required property DownloadsPageController controller
    signal deleteAsked(string path)
    modal: true
    header: AppText { padding: 20; bottomPadding: 4; text: "Almacenamiento"; size: 18; font.bold: true }
    onClosed: storageDialog.controller.closeStorage()
    Column {
        width: storageDialog.availableWidth
        spacing: 10
        Rectangle {
            width: parent.width
            height: figures.implicitHeight + 24
            radius: 10
            color: Theme.card
            Column {
                id: figures
                x: 12
                y: 12
                width: parent.width - 24
                spacing: 6
                AppText { text: storageDialog.controller.usedText }
                AppText { text: storageDialog.controller.freeText; color: Theme.textSecondary }
                Rectangle {
                    visible: storageDialog.controller.usedFraction >= 0
                    width: parent.width
                    height: 6
                    radius: 3
                    color: Theme.chip
                    Rectangle {
                        width: parent.width * Math.max(0, storageDialog.controller.usedFraction)
                        height: parent.height
                        radius: 3
                        color: Theme.accent
                    }
                }
            }
        }
        AppText { width: parent.width; text: storageDialog.controller.rootPath; size: 11; color: Theme.textFaint; elide: Text.ElideMiddle }
        Rectangle { width: parent.width; height: 1; color: Theme.divider }
        AppText {
            visible: storageDialog.controller.tree.length === 0
            text: "No hay carpetas de descarga"
            color: Theme.textMuted
        }
        ListView {
            width: parent.width
            height: Math.min(300, contentHeight)
            clip: true
            model: storageDialog.controller.tree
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
                        onClicked: storageDialog.deleteAsked(entry.modelData.path)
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
            onClicked: storageDialog.controller.openRoot()
        }
    }
}
