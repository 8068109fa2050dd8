import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// The application frame every screen is drawn inside, outermost first: the
// closing veil, the text scale (Theme.pt), then the title bar above the
// update gate, the download panel and the page stack.
Rectangle {
    id: app
    property BootstrapApp bootstrap
    color: Theme.background

    Column {
        anchors.fill: parent

        // Title bar slot.
        CustomTitleBar {
            id: titleBar
            objectName: "titleBar"
            width: parent.width
            barHeight: 36
            title: "ZEB Nimo"
            background: "black"
            navigator: AppNavigator.stackView
        }

        // Update gate around the download panel around the page stack.
        Item {
            id: updateGate
            width: parent.width
            height: parent.height - titleBar.height
            Item {
                id: downloadOverlay
                anchors.fill: parent
                StackView {
                    id: navigator
                    objectName: "navigator"
                    anchors.fill: parent
                    initialItem: LauncherHome {}
                    Component.onCompleted: AppNavigator.stackView = navigator
                }
            }
        }
    }

    // The closing veil covers everything, the title bar included.
    Rectangle {
        anchors.fill: parent
        visible: AppLifecycleUi.isClosing
        color: "#E00B0D10"
        SpinnerScreen {
            anchors.fill: parent
            color: "transparent"
            hasFixedText: true
            fixedText: "Cerrando..."
        }
    }

    Connections {
        target: app.bootstrap
        function onShowUpdateSuccess(text) {
            updateDialog.message = text
            updateDialog.open()
        }
    }

    UpdateSuccessDialog { id: updateDialog }
}
