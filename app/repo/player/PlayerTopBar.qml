import QtQuick
import ZebNimo

// Back button, title or logo with the episode label, and the pills.
Item {
    id: top
    required property DesktopPlayerController controller
    property bool shown: true
    height: 76
    opacity: shown ? 1 : 0
    enabled: shown
    transform: Translate { y: top.shown ? 0 : -0.4 * top.height; Behavior on y { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } } }
    Behavior on opacity { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }

    // A click on the bar beside its controls counts as activity and stops
    // here, as on the dock: it never pauses the picture beneath.
    TapHandler {
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: top.controller.commands.onUserActivity()
    }

    PlayerGlassBtn {
        objectName: "backButton"
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        icon: "arrow_back"
        tooltip: "Volver (Esc)"
        size: 44
        onTapped: top.controller.exit()
    }
    Column {
        x: 80
        width: pills.x - x - 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Item {
            width: parent.width
            height: logo.visible ? 32 : titleText.implicitHeight
            Image {
                id: logo
                height: 32
                width: parent.width
                visible: top.controller.logoUrl !== "" && status !== Image.Error
                fillMode: Image.PreserveAspectFit
                horizontalAlignment: Image.AlignLeft
                sourceSize.height: 96
                source: top.controller.logoUrl
                asynchronous: true
            }
            AppText {
                id: titleText
                objectName: "topTitle"
                visible: !logo.visible
                width: parent.width
                text: top.controller.displayTitle
                size: 18
                font.weight: Font.Black
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        AppText {
            objectName: "topEpisodeLabel"
            visible: text !== ""
            width: parent.width
            text: top.controller.episodeLabel
            size: 13
            color: Theme.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    Row {
        id: pills
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        PlayerInfoPill {
            objectName: "sleepPill"
            visible: top.controller.episodes.sleepText !== ""
            icon: "bedtime"
            text: top.controller.episodes.sleepText
        }
        PlayerInfoPill {
            objectName: "speedPill"
            visible: top.controller.commands.speed !== 1
            icon: "speed"
            text: top.controller.commands.speedText
        }
        PlayerInfoPill {
            objectName: "endPill"
            visible: top.controller.endTimeText !== ""
            icon: "schedule"
            text: top.controller.endTimeText
        }
    }
}
