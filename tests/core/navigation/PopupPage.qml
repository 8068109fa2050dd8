import QtQuick
import QtQuick.Controls
import ZebNimo

// A page scrolled past its top, with one of each kind of popup.
Item {
    id: page
    required property ScreenController controller
    objectName: "popupPage"

    Flickable {
        objectName: "popupPageList"
        anchors.fill: parent
        contentHeight: 3000
        contentY: 600
        Rectangle {
            width: parent.width
            height: 3000
            color: "#20C040"
            TapHandler { onTapped: page.controller.setObjectName("contentTapped") }
        }
    }

    Drawer {
        objectName: "sheet"
        edge: Qt.BottomEdge
        width: page.width
        height: 200
    }
    Popup {
        objectName: "popup"
        width: 200
        height: 100
    }
    AppMenu {
        objectName: "menu"
        AppMenuItem { text: "Uno" }
        AppMenuItem { text: "Dos" }
    }
    AppDialog {
        objectName: "dialog"
        title: "Título"
        width: 300
        contentItem: AppText { text: "Cuerpo del diálogo" }
    }
    // Only a button of its own closes it.
    AppDialog {
        objectName: "lockedDialog"
        closePolicy: Popup.NoAutoClose
        width: 300
        contentItem: AppText { text: "Espera" }
    }
}
