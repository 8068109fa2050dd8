import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZebNimo

// "Actualización instalada": a tap outside dismisses it.
AppDialog {
    id: dialog
    property string message: ""
    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    header: RowLayout {
        spacing: 10
        Item { width: 14 }
        Rectangle {
            objectName: "updateSuccessCheck"
            width: 28; height: 28; radius: 14
            // The same top margin as the title, so both share one centre line.
            Layout.topMargin: 18
            color: Theme.success
            AppText { anchors.centerIn: parent; text: "\u2713"; size: 18; font.bold: true }
        }
        AppText {
            objectName: "updateSuccessTitle"
            text: "Actualización instalada"
            size: 18
            font.bold: true
            Layout.topMargin: 18
        }
    }

    contentItem: AppText {
        text: dialog.message
        wrapMode: Text.Wrap
    }

    footer: RowLayout {
        Item { Layout.fillWidth: true }
        AppButton {
            text: "Aceptar"
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: dialog.accept()
        }
    }
}
