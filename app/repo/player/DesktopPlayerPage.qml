import QtQuick
import QtQuick.Controls
import ZebNimo

// The on-demand player, layer over layer on black: the picture (or the
// loading or error view), the edge bands, the flash, the top bar, the action
// card, the dock, the error toast, the HUD, the picture-in-picture buttons,
// the scrim and side panel, the shortcuts, the idle screen and the spinner.
// Every value and action is the controller's.
Rectangle {
    id: page
    objectName: "player-root"
    required property DesktopPlayerController controller
    readonly property DesktopPlayerController ctl: controller
    readonly property bool chrome: ctl.commands.chromeVisible
    readonly property bool panelOpen: ctl.commands.panel !== DesktopPlayerController.Panel.none
    readonly property bool hasFatal: ctl.session.error !== ""
    readonly property bool showVideo: !hasFatal && !ctl.session.loading && ctl.session.player !== null && ctl.playback.started
    // Under a picture that covers the page, black would be drawn over at every frame.
    color: showVideo && videoArea.box.width >= width && videoArea.box.height >= height ? "transparent" : Theme.videoBackdrop
    focus: true

    // The picture's height and how much of it the dock covers: the
    // controller lifts the subtitles over the dock while it shows.
    readonly property size subtitleArea: Qt.size(videoArea.box.height,
        Math.max(0, videoArea.box.y + videoArea.box.height - (height - dockArea.height)))
    onSubtitleAreaChanged: if (ctl) ctl.adjustments.setSubtitleArea(subtitleArea.width, subtitleArea.height)

    // A StackView sets the width before the controller.
    onWidthChanged: if (ctl) ctl.viewWidth = width
    Component.onCompleted: {
        ctl.viewWidth = width
        ctl.adjustments.setSubtitleArea(subtitleArea.width, subtitleArea.height)
        forceActiveFocus()
    }
    // The keys are the page's from the push on, whatever had the focus before.
    StackView.onActivating: forceActiveFocus()
    // Closing a panel gives the keys back to the page.
    onPanelOpenChanged: if (!panelOpen) forceActiveFocus()

    Connections {
        target: page.ctl
        function onCreateRoomRequested() { page.ctl.openCreateRoom(page) }
    }

    Keys.onPressed: function (event) {
        event.accepted = page.ctl.commands.handleKey(event.key, event.modifiers, event.text, event.isAutoRepeat)
    }

    // Pointer: activity, taps on the picture, the wheel for the volume.
    MouseArea {
        objectName: "videoTapArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: page.ctl.commands.showControls || page.panelOpen ? Qt.ArrowCursor : Qt.BlankCursor
        onClicked: function (mouse) { page.ctl.commands.handleVideoTap(mouse.x, width) }
        onPositionChanged: function (mouse) { page.ctl.commands.pointerMoved(mouse.x, mouse.y) }
        onWheel: function (wheel) { page.ctl.commands.wheel(-wheel.angleDelta.y) }
    }
    // Every movement over the page, whatever control lies under the pointer.
    HoverHandler {
        onPointChanged: page.ctl.commands.pointerMoved(point.position.x, point.position.y)
    }

    // 1. Picture, loading view or error view.
    Item {
        id: videoArea
        anchors.fill: parent
        readonly property rect box: page.ctl.commands.fitBox(page.ctl.commands.fit, width, height)
        // Bound from the engine's creation and only hidden until the video
        // shows: libmpv gets its render context before the first frame
        // instead of switching its output during playback.
        VideoSurface {
            objectName: "videoSurface"
            visible: width > 0 && height > 0
            opacity: page.showVideo ? 1 : 0
            x: videoArea.box.x
            y: videoArea.box.y
            width: videoArea.box.width
            height: videoArea.box.height
            engine: page.ctl.session.surfaceEngine
            fit: page.ctl.commands.surfaceFit
            fillColor: Theme.videoBackdrop
            subtitlesVisible: false
        }
    }
    Item {
        id: loadingView
        objectName: "loadingView"
        anchors.fill: parent
        visible: !page.hasFatal && !page.showVideo
        Image {
            anchors.fill: parent
            fillMode: Image.PreserveAspectCrop
            sourceSize.width: 1280
            source: page.ctl.backdropUrl
            asynchronous: true
            opacity: status === Image.Ready ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 260 } }
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.shadeEdge }
                GradientStop { position: 0.5; color: Theme.scrim }
                GradientStop { position: 1; color: Theme.shadeEdge }
            }
        }
        Column {
            id: loadingColumn
            width: Math.min(420, parent.width - 40)
            anchors.horizontalCenter: parent.horizontalCenter
            y: (parent.height - height) / 2
            spacing: 18
            opacity: 0
            transform: Translate { id: riseBy; y: 14 }
            Component.onCompleted: rise.start()
            ParallelAnimation {
                id: rise
                NumberAnimation { target: loadingColumn; property: "opacity"; from: 0; to: 1; duration: 500; easing.type: Easing.OutCubic }
                NumberAnimation { target: riseBy; property: "y"; from: 14; to: 0; duration: 500; easing.type: Easing.OutCubic }
            }
            PlayerBrandTitle { controller: page.ctl; width: parent.width }
            Spinner { color: Theme.accent; anchors.horizontalCenter: parent.horizontalCenter }
            AppText {
                objectName: "statusText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.ctl.session.statusText
                color: Theme.textSecondary
            }
            AppText {
                visible: text !== ""
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.ctl.episodeLabel
                size: 12.5
                color: Theme.textHalf
            }
        }
    }
    Item {
        objectName: "errorView"
        anchors.fill: parent
        visible: page.hasFatal
        Rectangle { anchors.fill: parent; color: Theme.videoBackdrop }
        Column {
            width: Math.min(460, parent.width - 40)
            anchors.centerIn: parent
            spacing: 14
            Rectangle {
                objectName: "errorBadge"
                width: 64
                height: 64
                radius: 32
                color: Theme.danger
                anchors.horizontalCenter: parent.horizontalCenter
                PlayerIcon { anchors.centerIn: parent; name: "error"; size: 30 }
            }
            AppText {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "No se pudo reproducir"
                size: 20
                font.weight: Font.Black
            }
            AppText {
                objectName: "errorText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: page.ctl.session.error
                wrapMode: Text.Wrap
                maximumLineCount: 4
                elide: Text.ElideRight
                color: Theme.textSecondary
            }
            Row {
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 10
                PlayerPillButton {
                    objectName: "retryButton"
                    primary: true
                    icon: "refresh"
                    label: "Reintentar"
                    onTapped: page.ctl.session.retry()
                }
                PlayerPillButton {
                    objectName: "switchServerButton"
                    visible: page.ctl.session.serverCount > 1
                    icon: "server"
                    label: "Cambiar servidor"
                    onTapped: page.ctl.commands.openPanel(DesktopPlayerController.Panel.servers)
                }
                PlayerPillButton {
                    objectName: "errorBackButton"
                    icon: "arrow_back"
                    label: "Volver"
                    onTapped: page.ctl.exit()
                }
            }
        }
    }

    // 2, 3. Edge bands.
    Rectangle {
        width: parent.width
        height: 140
        opacity: page.chrome ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 260 } }
        gradient: Gradient {
            GradientStop { position: 0; color: Theme.shadeTop }
            GradientStop { position: 1; color: "transparent" }
        }
    }
    Rectangle {
        objectName: "bottomBand"
        width: parent.width
        height: 220
        anchors.bottom: parent.bottom
        opacity: page.chrome && page.ctl.playback.started ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 260 } }
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Theme.shadeDock }
        }
    }

    // 4. Flash on play and pause.
    Rectangle {
        id: flash
        objectName: "centerFlash"
        width: 88
        height: 88
        radius: 44
        anchors.centerIn: parent
        color: Theme.scrim
        opacity: 0
        visible: page.ctl.commands.flashIcon !== ""
        PlayerIcon { anchors.centerIn: parent; name: page.ctl.commands.flashIcon; size: 50 }
        readonly property int tick: page.ctl.commands.flashTick
        onTickChanged: flashAnim.restart()
        ParallelAnimation {
            id: flashAnim
            NumberAnimation { target: flash; property: "scale"; from: 0.7; to: 1.25; duration: 520; easing.type: Easing.OutCubic }
            NumberAnimation { target: flash; property: "opacity"; from: 1; to: 0; duration: 520; easing.type: Easing.OutCubic }
        }
    }

    // 5. Top bar.
    PlayerTopBar {
        objectName: "topBar"
        controller: page.ctl
        width: parent.width
        shown: page.chrome
    }

    // 6. Action card: above the dock's place whether the dock shows or not,
    // so it never moves under a pointer aimed at it as the controls come
    // and go.
    PlayerActionCard {
        objectName: "actionCard"
        controller: page.ctl
        raised: page.ctl.playback.started
    }

    // 7. Dock.
    PlayerDock {
        id: dockArea
        objectName: "dock"
        controller: page.ctl
        width: parent.width
        anchors.bottom: parent.bottom
        shown: page.chrome && page.ctl.playback.started
        visible: page.ctl.playback.started
    }
    // While the dock fades back in, a click where it lies only shows the
    // controls: it never lands on a control the user could not see.
    MouseArea {
        objectName: "dockGuard"
        anchors.fill: dockArea
        enabled: page.chrome && page.ctl.playback.started && dockArea.opacity < 1
        onPressed: page.ctl.commands.onUserActivity()
    }

    // 8. Error toast.
    Rectangle {
        objectName: "errorToast"
        readonly property bool shown: page.ctl.session.engineError !== "" && page.ctl.session.player !== null && !page.hasFatal
        opacity: shown ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 260 } }
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 130
        height: 52
        width: toastRow.implicitWidth + 28
        radius: height / 2
        color: Theme.playerToast
        border.color: Theme.accentEdge
        border.width: 1
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
        Row {
            id: toastRow
            anchors.centerIn: parent
            spacing: 10
            PlayerIcon { name: "warning"; size: 20; color: Theme.accent; anchors.verticalCenter: parent.verticalCenter }
            AppText { text: "Problema al reproducir"; font.bold: true; anchors.verticalCenter: parent.verticalCenter }
            PlayerPillButton {
                objectName: "toastSwitchServer"
                visible: page.ctl.session.serverCount > 1
                primary: true
                icon: "server"
                label: "Cambiar servidor"
                anchors.verticalCenter: parent.verticalCenter
                onTapped: { page.ctl.session.dismissEngineError(); page.ctl.commands.openPanel(DesktopPlayerController.Panel.servers) }
            }
            PlayerGlassBtn {
                objectName: "toastClose"
                size: 28
                icon: "close"
                anchors.verticalCenter: parent.verticalCenter
                onTapped: page.ctl.session.dismissEngineError()
            }
        }
    }

    // 9. HUD.
    Rectangle {
        objectName: "hud"
        anchors.horizontalCenter: parent.horizontalCenter
        y: parent.height * 0.14 - height / 2
        height: 44
        width: hudRow.implicitWidth + 32
        radius: height / 2
        color: Theme.shadeStrong
        opacity: page.ctl.commands.hudVisible ? 1 : 0
        scale: page.ctl.commands.hudVisible ? 1 : 0.92
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 160 } }
        Behavior on scale { NumberAnimation { duration: 160 } }
        // A press on the notice is its own, not a tap on the picture.
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
        Row {
            id: hudRow
            anchors.centerIn: parent
            spacing: 10
            PlayerIcon { name: page.ctl.commands.hudIcon; size: 20; anchors.verticalCenter: parent.verticalCenter }
            AppText { objectName: "hudText"; text: page.ctl.commands.hudText; font.bold: true; anchors.verticalCenter: parent.verticalCenter }
            Rectangle {
                visible: page.ctl.commands.hudValue >= 0
                width: 96
                height: 4
                radius: 2
                color: Theme.fillFocus
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, page.ctl.commands.hudValue))
                    height: parent.height
                    radius: 2
                    color: Theme.accent
                }
            }
        }
    }

    // 10. Picture-in-picture buttons.
    Rectangle {
        objectName: "pipOverlay"
        anchors.fill: parent
        visible: page.ctl.session.pip && opacity > 0
        opacity: page.ctl.commands.showControls ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 160 } }
        color: Theme.shadeSoft
        Row {
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 10
            spacing: 8
            PlayerGlassBtn {
                objectName: "pipExit"
                size: 36
                icon: "open_in_full"
                tooltip: "Salir de PiP"
                onTapped: page.ctl.session.togglePip()
            }
            PlayerGlassBtn {
                objectName: "pipClose"
                size: 36
                icon: "close"
                tooltip: "Cerrar"
                onTapped: page.ctl.exit()
            }
        }
    }

    // 11. Scrim.
    Rectangle {
        objectName: "scrim"
        anchors.fill: parent
        color: Theme.shadeSolid
        opacity: page.panelOpen ? 0.4 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 260 } }
        MouseArea {
            anchors.fill: parent
            enabled: page.panelOpen
            onClicked: page.ctl.commands.closePanel()
            onWheel: function (wheel) { wheel.accepted = true }
        }
    }

    // 12. Panel.
    PlayerPanelLayer {
        id: panelLayer
        objectName: "panelLayer"
        controller: page.ctl
    }

    // 13. Shortcuts, and 14. the idle screen: made the first time they are
    // asked for, not with the page the user waits for.
    Loader {
        anchors.fill: parent
        readonly property bool wanted: page.ctl.commands.showHelp
        onWantedChanged: if (wanted && status === Loader.Null)
            setSource("PlayerHelpOverlay.qml", { objectName: "helpOverlay", controller: page.ctl })
    }
    Loader {
        anchors.fill: parent
        readonly property bool wanted: page.ctl.commands.idle
        onWantedChanged: if (wanted && status === Loader.Null)
            setSource("PlayerIdleScreen.qml", { objectName: "idleScreen", controller: page.ctl })
    }

    // 15. Buffering spinner.
    Rectangle {
        objectName: "bufferingSpinner"
        visible: page.ctl.playback.buffering && page.ctl.session.player !== null && !page.ctl.commands.idle
        width: 64
        height: 64
        radius: 32
        anchors.centerIn: parent
        color: Theme.shade
        Spinner { anchors.centerIn: parent; color: Theme.text }
    }
}
