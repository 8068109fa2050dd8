import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// The manual check's wait: a small card with a spinner; a tap outside does not close it.
Popup {
    objectName: "updateSpinnerDialog"
    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 20
    background: Rectangle { color: Theme.dialog; radius: 12 }
    contentItem: BusyIndicator {
        implicitWidth: 40
        implicitHeight: 40
        running: true
        Material.accent: Theme.accent
    }
}
