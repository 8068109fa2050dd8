import QtQuick
import ZebNimo

// The player page: the picture, and a status line while it loads or fails.
// Keys go to the controller; the overlays are drawn on top of this later.
Rectangle {
    id: page
    required property DesktopPlayerController controller
    color: "black"
    focus: true

    Keys.onPressed: function (event) {
        event.accepted = page.controller.handleKey(event.key, event.modifiers, event.text, event.isAutoRepeat);
    }

    VideoSurface {
        anchors.fill: parent
        engine: page.controller.player
        visible: page.controller.error === ""
        fillColor: "black"
    }

    MouseArea {
        anchors.fill: parent
        onClicked: function (mouse) { page.controller.handleVideoTap(mouse.x, width); }
        onPositionChanged: page.controller.onUserActivity()
        hoverEnabled: true
    }

    AppText {
        anchors.centerIn: parent
        visible: page.controller.error !== "" || page.controller.buffering
        text: page.controller.error !== "" ? page.controller.error : page.controller.statusText
        color: page.controller.error !== "" ? Theme.danger : Theme.textSecondary
        size: 16
    }
}
