import QtQuick
import ZebNimo

// Bottom right, above the dock: skip intro, skip credits or the next episode.
Item {
    id: card
    required property DesktopPlayerController controller
    property bool raised: false
    readonly property int mode: controller.episodes.skipMode
    readonly property var next: controller.episodes.nextCard
    width: mode === DesktopPlayerController.SkipMode.next ? 340 : skip.width
    height: mode === DesktopPlayerController.SkipMode.next ? nextBox.height : skip.height
    visible: mode !== DesktopPlayerController.SkipMode.none
    anchors.right: parent ? parent.right : undefined
    anchors.rightMargin: 28
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: raised ? 118 : 36
    Behavior on anchors.bottomMargin { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }

    onModeChanged: enter.restart()
    NumberAnimation { id: enter; target: card; property: "opacity"; from: 0; to: 1; duration: 260 }

    PlayerPillButton {
        id: skip
        objectName: "skipButton"
        visible: card.mode === DesktopPlayerController.SkipMode.intro
                 || card.mode === DesktopPlayerController.SkipMode.outro
        anchors.right: parent.right
        primary: true
        large: true
        icon: "fast_forward"
        label: card.mode === DesktopPlayerController.SkipMode.intro ? "Omitir intro" : "Omitir créditos"
        onTapped: card.mode === DesktopPlayerController.SkipMode.intro ? card.controller.episodes.skipIntro()
                                                                        : card.controller.episodes.skipOutro()
    }
    Rectangle {
        id: nextBox
        objectName: "nextCard"
        visible: card.mode === DesktopPlayerController.SkipMode.next
        width: 340
        height: 87
        radius: 14
        color: Theme.playerCard
        border.color: Theme.outline
        RoundedPicture {
            id: thumb
            x: 12
            y: 12
            width: 112
            height: 63
            radius: 8
            color: Theme.thumbPlaceholder
            sourceSize.width: 320
            source: card.next.image !== undefined ? card.next.image : ""
            Rectangle {
                anchors.centerIn: parent
                width: 30
                height: 30
                radius: 15
                color: Theme.shade
                PlayerIcon { anchors.centerIn: parent; name: "play_arrow"; size: 16 }
            }
        }
        Column {
            anchors.left: thumb.right
            anchors.leftMargin: 12
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            AppText {
                objectName: "nextCardLabel"
                text: "Siguiente · E" + card.next.number
                size: 12
                font.weight: Font.Black
                color: Theme.accent
            }
            AppText {
                objectName: "nextCardTitle"
                width: parent.width
                text: card.next.title !== undefined ? card.next.title : ""
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.bold: true
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: card.controller.episodes.goNext()
        }
    }
}
