import QtQuick
import ZebNimo

// A transient message at the bottom of its page, gone after `duration` ms.
Rectangle {
    id: toast
    objectName: "partyToast"
    property alias text: label.text
    property int duration: 3000
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: 24
    z: 100
    width: Math.min(label.implicitWidth + 32, (parent ? parent.width : 600) - 48)
    height: label.implicitHeight + 20
    radius: 10
    color: Theme.dialog
    border.width: 1
    border.color: Theme.outlineSoft
    AppText {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, toast.width - 32)
        wrapMode: Text.Wrap
    }
    // Presses on it are its own.
    TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
    Timer {
        interval: toast.duration
        running: true
        onTriggered: toast.destroy()
    }
}
