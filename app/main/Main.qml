import QtQuick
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
        active: !boot.ready && !boot.failed
        sourceComponent: Component { SpinnerScreen {} }
    }

    Loader {
        id: frame
        anchors.fill: parent
        focus: true
        active: boot.ready && !boot.failed
        sourceComponent: Component { ZebNimoDesktopApp {} }
    }
    Binding {
        target: frame.item
        property: "bootstrap"
        value: boot
    }

    Rectangle {
        anchors.fill: parent
        visible: boot.failed
        color: Theme.background
        AppText {
            objectName: "bootError"
            anchors.fill: parent
            anchors.margins: 32
            text: "Error al iniciar:\n" + boot.errorText
            color: Theme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
        }
    }
}
