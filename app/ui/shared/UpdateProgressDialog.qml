import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZebNimo

// While an update downloads and is handed over: nothing closes it but the flow.
Popup {
    id: dialog
    objectName: "updateProgressDialog"
    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 22
    background: Rectangle { color: Theme.dialog; radius: Theme.dialogRadius }
    // Kept out of the deferred contentItem: it names its parts.
    component Body: ColumnLayout {
        id: body
        property bool running: true
        spacing: 14
        AppText {
            text: "Descargando actualización"
            size: 16
            font.bold: true
        }
        Rectangle {
            id: track
            Layout.preferredWidth: 280
            Layout.preferredHeight: 4
            color: Theme.chip
            clip: true
            Rectangle {
                id: runner
                width: track.width * 0.3
                height: track.height
                color: Theme.accent
                NumberAnimation on x {
                    from: -runner.width
                    to: track.width
                    duration: 1200
                    loops: Animation.Infinite
                    running: body.running
                }
            }
        }
        AppText {
            text: "No cierres la app…"
            color: Theme.textMuted
        }
    }

    contentItem: Body { running: dialog.visible }
}
