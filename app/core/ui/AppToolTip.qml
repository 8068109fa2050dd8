import QtQuick
import QtQuick.Controls
import ZebNimo

// The tooltip of a control: dark, white text at the text scale. Shown while
// `shown` holds and the control is on screen; a press hides it until the
// pointer has left the control.
//
//   AppButton { id: b; AppToolTip { text: "Buscar"; shown: b.hovered } }
ToolTip {
    id: tip
    property bool shown: false
    property bool dismissed: false
    // Any control: `pressed` is read where it has one.
    readonly property var control: parent
    delay: 500
    // No layer of its own: Escape, which Qt would give a shown tooltip
    // first, is for the sheet, dialog or page under it.
    closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnReleaseOutsideParent
    visible: shown && !dismissed && !!control && control.visible
    onShownChanged: if (!shown) dismissed = false
    Connections {
        target: tip.control
        ignoreUnknownSignals: true
        function onPressedChanged() { if (tip.control.pressed) tip.dismissed = true }
    }
    contentItem: AppText {
        text: tip.text
        size: 12.5
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: Theme.dialog
        radius: 6
        border.width: 1
        border.color: Theme.outlineSoft
    }
}
