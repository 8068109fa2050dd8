import QtQuick
import ZebNimo

// The seek bar: played part in red, buffered part light, a white thumb, and
// the time under the pointer in a small label above it. A drag moves the
// thumb only; the engine seeks once, on release.
Item {
    id: bar
    required property DesktopPlayerController controller
    height: 30

    readonly property real trackWidth: width
    function fracOf(ms) { return bar.controller.playback.seekMax > 0 ? ms / bar.controller.playback.seekMax : 0 }
    function msAt(x) { return Math.max(0, Math.min(1, x / Math.max(1, bar.width))) * bar.controller.playback.seekMax }

    Rectangle {
        id: track
        objectName: "seekTrack"
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 4
        radius: 2
        color: Theme.fillFocus
        Rectangle {
            objectName: "seekBuffered"
            height: parent.height
            radius: 2
            color: Theme.trackHover
            width: parent.width * bar.fracOf(bar.controller.playback.seekBuffered)
        }
        Rectangle {
            objectName: "seekPlayed"
            height: parent.height
            radius: 2
            color: Theme.accent
            width: parent.width * bar.fracOf(bar.controller.playback.seekValue)
        }
    }
    Rectangle {
        objectName: "seekThumb"
        width: 14
        height: 14
        radius: 7
        color: Theme.trackLevel
        anchors.verticalCenter: parent.verticalCenter
        x: bar.width * bar.fracOf(bar.controller.playback.seekValue) - width / 2
    }
    Rectangle {
        objectName: "seekHover"
        visible: bar.controller.commands.hoverFrac >= 0
        y: -32
        x: bar.controller.commands.hoverFrac >= 0 ? bar.controller.commands.hoverLabelX(bar.width) : 0
        width: 60
        height: 24
        radius: 6
        color: Theme.shadeHeavy
        AppText {
            objectName: "seekHoverText"
            anchors.centerIn: parent
            text: bar.controller.commands.hoverText
            size: 12
        }
    }
    MouseArea {
        objectName: "seekArea"
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
        onPositionChanged: function (mouse) {
            bar.controller.commands.setHover(mouse.x, bar.width)
            if (pressed) bar.controller.commands.dragSeekTo(bar.msAt(mouse.x))
        }
        onExited: bar.controller.commands.clearHover()
        onPressed: function (mouse) {
            bar.controller.commands.beginSeekDrag()
            bar.controller.commands.dragSeekTo(bar.msAt(mouse.x))
        }
        onReleased: function (mouse) { bar.controller.commands.endSeekDrag(bar.msAt(mouse.x)) }
        onCanceled: bar.controller.commands.endSeekDrag(bar.controller.playback.seekValue)
    }
}
