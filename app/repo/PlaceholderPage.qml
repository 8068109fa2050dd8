import QtQuick
import ZebNimo

// A page that is not built yet: its title and the way back.
Rectangle {
    id: page
    required property PlaceholderPageController controller
    objectName: "placeholderPage"
    color: Theme.background

    AppButton {
        objectName: "placeholderBack"
        x: 20
        y: 14
        kind: AppButton.Flat
        text: "← Volver"
        onClicked: AppNavigator.back()
    }
    AppText {
        anchors.centerIn: parent
        width: parent.width - 80
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: page.controller.title
        size: 20
        font.bold: true
    }
}
