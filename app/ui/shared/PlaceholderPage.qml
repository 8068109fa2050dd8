import QtQuick
import QtQuick.Controls
import ZebNimo

// A page pushed for a screen that is not built yet: its
// title, a detail line and a way back.
Page {
    id: page
    objectName: "placeholderPage"
    required property PlaceholderPageController controller
    background: Rectangle { color: Theme.background }

    AppButton {
        objectName: "placeholderBack"
        x: 16
        y: 16
        kind: AppButton.Flat
        text: "‹ Volver"
        onClicked: AppNavigator.back()
    }
    Column {
        anchors.centerIn: parent
        spacing: 8
        AppText {
            objectName: "placeholderTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.controller.title
            size: 22
            font.bold: true
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: text !== ""
            text: page.controller.detail
            color: Theme.textMuted
        }
    }
}
