import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// The root element: boot screen, then the application frame or the start-up
// error screen.
Item {
    id: root
    Material.theme: Material.Dark
    Material.accent: Theme.accent
    Material.primary: Theme.accent
    Material.background: Theme.background

    BootstrapApp { id: boot }

    Loader {
        anchors.fill: parent
        sourceComponent: boot.failed ? errorScreen : (boot.ready ? frame : spinner)
    }

    Component { id: spinner; SpinnerScreen {} }
    Component { id: frame; ZebNimoDesktopApp { bootstrap: boot } }
    Component {
        id: errorScreen
        Rectangle {
            color: Theme.background
            Text {
                objectName: "bootError"
                anchors.fill: parent
                anchors.margins: 32
                text: "Error al iniciar:\n" + boot.errorText
                color: Qt.rgba(1, 1, 1, 0.7)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
        }
    }
}
