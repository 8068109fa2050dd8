import QtQuick
import QtQuick.Controls.Material
import ZebNimo

// The root element: boot screen, then the application frame or the start-up
// error screen.
Item {
    id: root
    // Everything under one scissor: Qt 6.4's OpenGL backend links a program
    // for each pipeline state, and a clipped and an unclipped batch of one
    // material are two (about 0.4 MB each in a software renderer).
    clip: true
    Material.theme: Material.Dark
    Material.accent: Theme.accent
    Material.primary: Theme.accent
    Material.background: Theme.background

    BootstrapApp { id: boot }

    // The window is shown once it has something to show (the host waits for
    // it): the frame, when the boot is quick, or else the boot screen after a
    // moment. Drawn first, the boot screen held the frame back by its own
    // first frame and the redraws of its animation, for a boot screen seen a
    // tenth of a second.
    readonly property bool readyToShow: boot.failed || frame.status === Loader.Ready || bootScreenDue
    property bool bootScreenDue: false
    Timer {
        interval: boot.bootScreenDelayMs
        running: !root.readyToShow
        onTriggered: root.bootScreenDue = true
    }

    // The frame's types load on the type loader's thread from the start,
    // while the boot runs, instead of with this file.
    readonly property Component frameComponent:
        Qt.createComponent("ZebNimoDesktopApp.qml", Component.Asynchronous)

    Loader {
        anchors.fill: parent
        active: !boot.ready && !boot.failed && root.bootScreenDue
        sourceComponent: Component { SpinnerScreen {} }
    }

    Loader {
        id: frame
        anchors.fill: parent
        focus: true
        active: boot.ready && !boot.failed
        sourceComponent: root.frameComponent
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
