pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The live player: the channel's picture, its top and bottom overlays, and
// the channel guide over everything. The controller decides; this draws.
Rectangle {
    id: page
    required property LivePlayerController controller
    objectName: "livePlayerPage"
    color: Theme.videoBackdrop
    focus: true
    // The keys are the page's from the push on.
    Component.onCompleted: forceActiveFocus()
    StackView.onActivating: forceActiveFocus()

    Keys.onPressed: function (event) {
        event.accepted = page.controller.handleKey(event.key);
    }

    component Chip: Rectangle {
        id: chip
        property string text
        property bool filled: false
        property color tint: Theme.accent
        signal clicked()
        width: label.implicitWidth + 28
        height: 36
        radius: 18
        color: filled ? tint : (chipHover.hovered ? Theme.hoverLight : Theme.field)
        border.width: filled ? 0 : 1
        border.color: Theme.outlineBright
        AppText {
            id: label
            anchors.centerIn: parent
            text: chip.text
            size: 13.5
            font.weight: Font.DemiBold
        }
        HoverHandler { id: chipHover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: chip.clicked() }
    }

    // 1. The picture: the channel's still until an engine exists, then the video.
    Image {
        anchors.fill: parent
        visible: !page.controller.player && status === Image.Ready
        source: page.controller.picture
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        Rectangle { anchors.fill: parent; color: Theme.scrim }
    }
    VideoSurface {
        objectName: "livePlayerSurface"
        anchors.fill: parent
        visible: page.controller.player !== null
        engine: page.controller.player
        fit: VideoSurface.FitInside
        fillColor: Theme.videoBackdrop
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onPositionChanged: page.controller.onActivity()
        onClicked: page.controller.tapPicture()
        onWheel: function (wheel) { page.controller.onScrollVolume(wheel.angleDelta.y); }
    }

    // 2 and 3. Spinner and error.
    BusyIndicator {
        anchors.centerIn: parent
        visible: page.controller.loading || page.controller.playback.buffering
        running: visible
    }
    AppText {
        objectName: "livePlayerError"
        anchors.centerIn: parent
        width: parent.width - 80
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: page.controller.error.length > 0
        text: page.controller.error
        color: Theme.danger
        size: 17
    }

    // 4. In picture-in-picture: the way out.
    Chip {
        objectName: "livePlayerExitPip"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 14
        visible: page.controller.pip && page.controller.showControls
        text: "Salir de PiP"
        filled: true
        onClicked: page.controller.exitPip()
    }

    // 5. The overlays.
    Item {
        id: overlays
        anchors.fill: parent
        visible: !page.controller.pip && page.controller.showControls
                 && page.controller.error.length === 0
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: Theme.shade }
                GradientStop { position: 0.3; color: "transparent" }
                GradientStop { position: 0.7; color: "transparent" }
                GradientStop { position: 1.0; color: Theme.shadeHeavy }
            }
        }
        Rectangle {
            x: 24
            y: 20
            width: liveText.implicitWidth + 16
            height: 24
            radius: 4
            color: Theme.accent
            AppText {
                id: liveText
                anchors.centerIn: parent
                text: "EN VIVO"
                size: 12
                font.weight: Font.Bold
            }
        }
        AppText {
            objectName: "livePlayerClock"
            anchors.right: parent.right
            anchors.rightMargin: 24
            y: 20
            text: page.controller.clock
            size: 18
            font.weight: Font.Bold
        }
        Row {
            x: 16
            y: 56
            width: parent.width - 32
            spacing: 12
            AppButton {
                objectName: "livePlayerBack"
                kind: AppButton.Flat
                text: "←"
                textSize: 20
                onClicked: page.controller.leave()
            }
            AppText {
                objectName: "livePlayerTitle"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 160
                text: page.controller.title
                size: 20
                font.weight: Font.Bold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: Math.round(page.controller.volume) + "%"
                size: 14
                color: Theme.textSecondary
            }
        }
        Row {
            anchors.left: parent.left
            anchors.leftMargin: 24
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 22
            spacing: 10
            Chip {
                objectName: "livePlayerGuideButton"
                visible: page.controller.hasCategories
                text: "☰  Canales"
                onClicked: page.controller.openGuide()
            }
            Chip {
                objectName: "livePlayerFav"
                text: page.controller.favorite ? "♥  Favorito" : "♡  Fav"
                filled: page.controller.favorite
                onClicked: page.controller.toggleFav()
            }
            Chip {
                objectName: "livePlayerPip"
                text: "PiP"
                onClicked: page.controller.togglePip()
            }
            Chip {
                objectName: "livePlayerFullscreen"
                text: page.controller.fullscreen ? "Salir" : "Pantalla completa"
                filled: true
                onClicked: page.controller.toggleFullscreen()
            }
        }
        AppText {
            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 30
            text: page.controller.playback.playing ? "EN EMISIÓN" : "CARGANDO…"
            size: 13
            font.weight: Font.Bold
            color: page.controller.playback.playing ? Theme.success : Theme.textSecondary
        }
    }

    // 6. The channel guide.
    Rectangle {
        id: guide
        objectName: "livePlayerGuide"
        anchors.fill: parent
        visible: !page.controller.pip && page.controller.guideOpen
        color: Theme.shadeStrong

        MouseArea {
            anchors.fill: parent
            onClicked: page.controller.closeGuide()
            onWheel: function (wheel) { wheel.accepted = true; }
        }

        Rectangle {
            id: catColumn
            width: 220
            height: parent.height
            color: Theme.shadeHalf
            MouseArea { anchors.fill: parent }
            AppText {
                x: 16
                y: 18
                text: "Categorías"
                size: 16
                font.weight: Font.Bold
            }
            AppButton {
                id: guideCloseButton
                objectName: "livePlayerGuideClose"
                anchors.right: parent.right
                anchors.rightMargin: 6
                y: 8
                kind: AppButton.Flat
                text: "✕"
                AppToolTip { text: "Cerrar guía"; shown: guideCloseButton.hovered }
                onClicked: page.controller.closeGuide()
            }
            ListView {
                x: 8
                y: 56
                width: parent.width - 16
                height: parent.height - 64
                clip: true
                spacing: 2
                model: page.controller.categories
                delegate: Rectangle {
                    id: catRow
                    required property int index
                    required property string title
                    readonly property bool current: index === page.controller.catIndex
                    objectName: "livePlayerCategory_" + index
                    width: ListView.view.width
                    height: 40
                    radius: 6
                    color: current ? Theme.accent : (catHover.hovered ? Theme.hoverLight : "transparent")
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 10
                        width: parent.width - 20
                        text: catRow.title
                        elide: Text.ElideRight
                        font.weight: catRow.current ? Font.Bold : Font.Normal
                    }
                    HoverHandler { id: catHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: page.controller.selectGuideCategory(catRow.index) }
                }
            }
        }

        Rectangle {
            x: catColumn.width
            width: 340
            height: parent.height
            color: Theme.sidebar
            MouseArea { anchors.fill: parent }
            AppText {
                objectName: "livePlayerChannelsHeading"
                x: 16
                y: 18
                text: page.controller.channelsHeading
                size: 16
                font.weight: Font.Bold
            }
            BusyIndicator {
                anchors.centerIn: parent
                visible: guideList.count === 0 && page.controller.channelsLoading
                running: visible
            }
            AppText {
                anchors.centerIn: parent
                visible: guideList.count === 0 && !page.controller.channelsLoading
                text: "Sin canales"
                color: Theme.textMuted
            }
            ListView {
                id: guideList
                objectName: "livePlayerChannels"
                x: 8
                y: 56
                width: parent.width - 16
                height: parent.height - 64
                clip: true
                spacing: 2
                model: page.controller.channels
                onContentYChanged: page.controller.onChannelScroll(contentY - originY,
                                                                   Math.max(0, contentHeight - height))
                // Over the list's bottom edge, not a view footer (Qt 6.4 makes one again
                // at every page and warns "Component is not ready").
                BusyIndicator {
                    parent: guideList
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 8
                    width: 26
                    height: 26
                    visible: page.controller.channelsLoading && guideList.count > 0
                    running: visible
                }
                delegate: Rectangle {
                    id: chRow
                    required property int index
                    required property string title
                    required property string logo
                    required property string poster
                    readonly property bool current: index === page.controller.channelIndex
                    readonly property string pictureUrl: logo.length > 0 ? logo : poster
                    objectName: "livePlayerChannel_" + index
                    width: ListView.view.width
                    height: 44
                    radius: 6
                    color: current ? Theme.accent : (chHover.hovered ? Theme.hoverLight : "transparent")
                    RoundedPicture {
                        id: chThumb
                        x: 8
                        anchors.verticalCenter: parent.verticalCenter
                        width: 48
                        height: 32
                        radius: 4
                        color: Theme.channelPlaceholder
                        source: page.controller.thumbUrl(chRow.pictureUrl)
                    }
                    AppText {
                        anchors.left: chThumb.right
                        anchors.leftMargin: 10
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: chRow.title
                        elide: Text.ElideRight
                        font.weight: chRow.current ? Font.Bold : Font.Normal
                    }
                    HoverHandler { id: chHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: page.controller.switchChannel(chRow.index) }
                }
            }
        }
    }

    AppText {
        objectName: "livePlayerNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 24
        visible: page.controller.notice.length > 0
        text: page.controller.notice
        size: 14
    }
}
