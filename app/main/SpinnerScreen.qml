import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// The boot and closing screen: the animated spinner and one line of text.
Rectangle {
    id: root
    property string fixedText: ""
    property bool hasFixedText: false
    color: Theme.background

    Column {
        anchors.centerIn: parent
        spacing: 20

        Item {
            objectName: "spinnerAnimation"
            width: 96; height: 96
            anchors.horizontalCenter: parent.horizontalCenter
            AnimatedImage {
                id: gif
                anchors.fill: parent
                source: Assets.url("assets/spiner.gif")
                fillMode: Image.PreserveAspectFit
                playing: status === Image.Ready
            }
            BusyIndicator {
                anchors.centerIn: parent
                width: 48; height: 48
                visible: gif.status === Image.Error || gif.status === Image.Null
                running: visible
                Material.accent: Theme.accent
            }
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            objectName: "spinnerStatus"
            text: root.hasFixedText ? root.fixedText : AppLifecycleUi.statusText
            color: Theme.textStatus
            size: 14
            font.weight: Font.Medium
        }
    }
}
