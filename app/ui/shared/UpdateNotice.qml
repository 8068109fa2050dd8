import QtQuick
import QtQuick.Controls
import ZebNimo

// A transient notice at the bottom of the window; it closes itself.
Popup {
    id: notice
    property string text: ""
    property int duration: 3000
    objectName: "updateNotice"
    x: (parent ? parent.width - width : 0) / 2
    y: parent ? parent.height - height - 24 : 0
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    padding: 14
    // A long text wraps at 520 px: the popup sizes its content, not the text.
    width: Math.min(implicitWidth, 520 + leftPadding + rightPadding)
    background: Rectangle { color: Theme.dialog; radius: 8; border.color: Theme.outline }
    contentItem: AppText {
        objectName: "updateNoticeText"
        text: notice.text
        wrapMode: Text.Wrap
    }
    onOpened: timer.start()
    Timer {
        id: timer
        interval: notice.duration
        onTriggered: notice.close()
    }
}
