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
            barHeight: Theme.titleBarHeight
            title: "ZEB Nimo"
            background: Theme.titleBar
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
                    focus: true
                    // Escape that no page took is a back request.
                    Keys.onEscapePressed: AppNavigator.back()
                    Component.onCompleted: AppNavigator.stackView = navigator
                }
            }
        }
    }

    // The closing veil covers everything, the title bar included.
    Rectangle {
        anchors.fill: parent
        visible: AppLifecycleUi.isClosing
        color: Theme.closingVeil
        SpinnerScreen {
            anchors.fill: parent
            color: "transparent"
            hasFixedText: true
            fixedText: "Cerrando..."
        }
    }

    // The mouse's back button anywhere is a back request; other buttons pass.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.BackButton
        onClicked: AppNavigator.back()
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
