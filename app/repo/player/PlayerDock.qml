import QtQuick
import ZebNimo

// The dock: the progress row and, below it, the buttons row.
Item {
    id: dock
    required property DesktopPlayerController controller
    property bool shown: true
    readonly property bool compact: controller.compact
    readonly property real side: compact ? 12 : 28
    height: column.implicitHeight + (compact ? 8 : 16)
    opacity: shown ? 1 : 0
    enabled: shown
    transform: Translate { y: dock.shown ? 0 : 0.3 * dock.height; Behavior on y { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } } }
    Behavior on opacity { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }

    // A click beside the controls counts as activity and stops here.
    MouseArea {
        anchors.fill: parent
        onClicked: dock.controller.commands.onUserActivity()
    }

    Column {
        id: column
        x: dock.side
        width: dock.width - 2 * dock.side
        spacing: 4
        Row {
            width: parent.width
            height: 30
            AppText {
                objectName: "elapsedText"
                width: 52
                anchors.verticalCenter: parent.verticalCenter
                text: dock.controller.playback.positionText
                size: 13
            }
            PlayerSeekBar {
                objectName: "seekBar"
                controller: dock.controller
                width: parent.width - 104
            }
            AppText {
                objectName: "durationText"
                width: 52
                anchors.verticalCenter: parent.verticalCenter
                horizontalAlignment: Text.AlignRight
                text: dock.controller.playback.durationText
                size: 13
            }
        }
        Item {
            width: parent.width
            height: 52
            Row {
                id: left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                PlayerCtrlBtn {
                    objectName: "playButton"
                    anchors.verticalCenter: parent.verticalCenter
                    primary: true
                    size: 32
                    icon: dock.controller.playback.playing ? "pause" : "play_arrow"
                    tooltip: dock.controller.playback.playing ? "Pausar (Espacio)" : "Reproducir (Espacio)"
                    onTapped: dock.controller.commands.togglePlay()
                }
                PlayerCtrlBtn {
                    objectName: "nextButton"
                    visible: dock.controller.episodes.hasNext
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "skip_next"
                    tooltip: "Siguiente (N)"
                    onTapped: dock.controller.episodes.goNext()
                }
                PlayerCtrlBtn {
                    objectName: "back10Button"
                    visible: !dock.compact
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "replay_10"
                    tooltip: "Retroceder 10 s (←)"
                    onTapped: dock.controller.commands.seekBy(-10000)
                }
                PlayerCtrlBtn {
                    objectName: "forward10Button"
                    visible: !dock.compact
                    anchors.verticalCenter: parent.verticalCenter
                    icon: "forward_10"
                    tooltip: "Adelantar 10 s (→)"
                    onTapped: dock.controller.commands.seekBy(10000)
                }
                Row {
                    id: volumeGroup
                    objectName: "volumeGroup"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 0
                    readonly property bool open: volumeHover.hovered
                    HoverHandler { id: volumeHover }
                    PlayerCtrlBtn {
                        id: mute
                        objectName: "muteButton"
                        anchors.verticalCenter: parent.verticalCenter
                        icon: dock.controller.commands.volumeIcon
                        tooltip: "Silenciar (M)"
                        onTapped: dock.controller.commands.toggleMute()
                    }
                    Item {
                        objectName: "volumeSlider"
                        visible: !dock.compact && width > 0
                        width: volumeGroup.open ? 104 : 0
                        height: 30
                        clip: true
                        anchors.verticalCenter: parent.verticalCenter
                        Behavior on width { NumberAnimation { duration: 260 } }
                        Rectangle {
                            x: 8
                            width: 88
                            height: 3
                            radius: 1.5
                            anchors.verticalCenter: parent.verticalCenter
                            color: Theme.trackLoaded
                            Rectangle {
                                width: parent.width * dock.controller.commands.volume / 100
                                height: parent.height
                                radius: 1.5
                                color: Theme.trackLevel
                            }
                            Rectangle {
                                width: 10
                                height: 10
                                radius: 5
                                color: Theme.trackLevel
                                anchors.verticalCenter: parent.verticalCenter
                                x: parent.width * dock.controller.commands.volume / 100 - 5
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            function set(mx) { dock.controller.commands.setVolume(Math.max(0, Math.min(100, (mx - 8) / 88 * 100)), false) }
                            onPressed: function (mouse) { set(mouse.x) }
                            onPositionChanged: function (mouse) { if (pressed) set(mouse.x) }
                        }
                    }
                }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                PlayerCtrlBtn {
                    objectName: "episodesButton"
                    visible: dock.controller.hasEpisodes
                    icon: "episodes"
                    tooltip: "Episodios (E)"
                    active: dock.controller.commands.panel === DesktopPlayerController.Panel.episodes
                    onTapped: dock.controller.commands.openPanel(DesktopPlayerController.Panel.episodes)
                }
                PlayerCtrlBtn {
                    objectName: "tracksButton"
                    visible: dock.controller.session.hasTracks
                    icon: "subtitles"
                    tooltip: "Audio y subtítulos (C)"
                    active: dock.controller.commands.panel === DesktopPlayerController.Panel.tracks
                    onTapped: dock.controller.commands.openPanel(DesktopPlayerController.Panel.tracks)
                }
                PlayerCtrlBtn {
                    objectName: "serversButton"
                    visible: dock.controller.session.serverCount > 0
                    icon: "server"
                    tooltip: "Servidores (V)"
                    active: dock.controller.commands.panel === DesktopPlayerController.Panel.servers
                    onTapped: dock.controller.commands.openPanel(DesktopPlayerController.Panel.servers)
                }
                PlayerCtrlBtn {
                    objectName: "settingsButton"
                    icon: "tune"
                    tooltip: "Ajustes (S)"
                    active: dock.controller.commands.panel === DesktopPlayerController.Panel.settings
                    onTapped: dock.controller.commands.openPanel(DesktopPlayerController.Panel.settings)
                }
                PlayerCtrlBtn {
                    objectName: "fullscreenButton"
                    icon: dock.controller.session.fullscreen ? "fullscreen_exit" : "fullscreen"
                    tooltip: "Pantalla completa (F)"
                    active: dock.controller.session.fullscreen
                    onTapped: dock.controller.session.toggleFullscreen()
                }
            }
        }
    }
}
