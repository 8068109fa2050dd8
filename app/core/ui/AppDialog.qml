import QtQuick
import QtQuick.Controls
import ZebNimo

// The dialog: one dark card, its title (bold, white, at the text scale) on
// the card itself, never a strip of another colour.
//
//   AppDialog { title: "Eliminar"; contentItem: AppText { ... }; footer: Row { ... } }
Dialog {
    id: dialog
    property color color: Theme.dialog
    anchors.centerIn: Overlay.overlay
    modal: true
    background: Rectangle { color: dialog.color; radius: Theme.dialogRadius }
    header: AppText {
        visible: dialog.title.length > 0
        padding: 24
        bottomPadding: 0
        text: dialog.title
        size: 18
        font.bold: true
        elide: Text.ElideRight
    }
}
