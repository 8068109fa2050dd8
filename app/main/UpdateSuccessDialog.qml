import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import ZebNimo

// "Actualización instalada": a tap outside dismisses it.
Dialog {
    id: dialog
    property string message: ""
    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle { color: Theme.dialog; radius: 16 }

    header: RowLayout {
        spacing: 10
        Item { width: 14 }
        Rectangle {
            width: 28; height: 28; radius: 14
            color: "#4CAF50"
            Text { anchors.centerIn: parent; text: "\u2713"; color: "white"; font.pixelSize: 18; font.bold: true }
        }
        Label {
            text: "Actualización instalada"
            color: "white"
            font.pointSize: Theme.pt(18)
            font.bold: true
            Layout.topMargin: 18
        }
    }

    contentItem: Label {
        text: dialog.message
        color: "white"
        wrapMode: Text.Wrap
        textFormat: Text.PlainText
    }

    footer: DialogButtonBox {
        background: null
        Button {
            text: "Aceptar"
            highlighted: true
            Material.accent: Theme.accent
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}
