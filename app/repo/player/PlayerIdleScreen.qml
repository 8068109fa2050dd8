import QtQuick
import ZebNimo

// After a long pause: the backdrop, the title and a hint; a click removes it.
Rectangle {
    id: idle
    required property DesktopPlayerController controller
    // Made when first asked for: it shows once made, so that showing fades in too.
    property bool made: false
    readonly property bool shown: made && controller.commands.idle
    Component.onCompleted: made = true
    color: Theme.videoBackdrop
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: idle.shown ? 600 : 0 } }

    Image {
        anchors.fill: parent
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: 1600
        source: idle.controller.backdropUrl
        asynchronous: true
        visible: status === Image.Ready
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.shadeIdle }
            GradientStop { position: 0.5; color: Theme.scrim }
            GradientStop { position: 1; color: "transparent" }
        }
    }
    Column {
        x: 56
        width: Math.min(560, parent.width - 112)
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 60
        spacing: 12
        PlayerBrandTitle {
            controller: idle.controller
            width: parent.width
            logoHeight: 52
            fontSize: 30
            alignment: Text.AlignLeft
        }
        AppText {
            visible: text !== ""
            text: idle.controller.episodeLabel
            color: Theme.textSecondary
        }
        PlayerInfoPill { icon: "pause"; text: "En pausa · Toca para continuar" }
    }
    MouseArea {
        anchors.fill: parent
        enabled: idle.shown
        onClicked: idle.controller.commands.dismissIdleScreen()
    }
}
