pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// The details screen of one title: a spinner while it loads, the failure
// view, then the information view or, for a series, the episode browser.
// Everything it shows and does comes from the controller.
Rectangle {
    id: page
    required property DetailsController controller
    objectName: "detailsPage"
    color: page.pageColor

    readonly property color pageColor: Theme.background
    readonly property color accent: Theme.accent
    readonly property color accentDeep: "#B20710"
    readonly property color doneGreen: "#4ADE80"
    readonly property color amber: "#FFC107"
    readonly property color faintBorder: Qt.rgba(1, 1, 1, 0.14)

    // A turning arc.
    component Spinner: Item {
        id: spinner
        property color color: page.accent
        property real stroke: 3
        implicitWidth: 40
        implicitHeight: 40
        Canvas {
            id: arc
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = spinner.stroke
                ctx.strokeStyle = spinner.color
                ctx.lineCap = "round"
                ctx.beginPath()
                ctx.arc(width / 2, height / 2, Math.min(width, height) / 2 - spinner.stroke,
                        0, Math.PI * 1.5)
                ctx.stroke()
            }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible
        }
    }

    // What can be tapped: hand cursor, activation keys, press and hover
    // scale, and a white ring while it has the keyboard focus.
    component Tap: Item {
        id: tap
        property bool active: true
        property real hoverScale: 1.0
        property real ringRadius: -1
        signal activated()
        enabled: tap.active
        activeFocusOnTab: tap.active
        scale: !tap.active ? 1 : press.pressed ? 0.95
                                : (hover.hovered || tap.activeFocus) ? tap.hoverScale : 1
        Behavior on scale { NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }
        HoverHandler {
            id: hover
            cursorShape: tap.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
        // An exclusive grab on press: a tap on a button inside a tappable
        // card (an episode's download button) is the button's alone.
        TapHandler {
            id: press
            gesturePolicy: TapHandler.ReleaseWithinBounds
            onTapped: tap.activated()
        }
        Keys.onReturnPressed: tap.activated()
        Keys.onEnterPressed: tap.activated()
        Keys.onSpacePressed: tap.activated()
        Rectangle {
            z: 10
            anchors.fill: parent
            visible: tap.activeFocus && tap.ringRadius >= 0
            color: "transparent"
            radius: tap.ringRadius
            border.color: "white"
            border.width: 2
        }
        readonly property bool hovered: hover.hovered
    }

    component GlassButton: Tap {
        id: glass
        property real size: 48
        property string icon
        property color iconColor: "white"
        property string tooltip
        property color fill: Qt.rgba(1, 1, 1, 0.12)
        property bool spinning: false
        property color spinnerColor: "white"
        width: glass.size
        height: glass.size
        hoverScale: 1.03
        ringRadius: glass.size
        Behavior on size { NumberAnimation { duration: 280 } }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: glass.fill
            border.color: page.faintBorder
            border.width: 1
            Behavior on color { ColorAnimation { duration: 280 } }
        }
        AppText {
            id: glyph
            anchors.centerIn: parent
            visible: !glass.spinning
            text: glass.icon
            color: glass.iconColor
            size: glass.size * 0.46
            Behavior on text {
                SequentialAnimation {
                    NumberAnimation { target: glyph; property: "scale"; to: 0.6; duration: 70 }
                    PropertyAction {}
                    NumberAnimation { target: glyph; property: "scale"; to: 1; duration: 70 }
                }
            }
        }
        Spinner {
            anchors.centerIn: parent
            visible: glass.spinning
            width: 22
            height: 22
            stroke: 2.2
            color: glass.spinnerColor
        }
        AppToolTip { text: glass.tooltip; shown: glass.hovered && glass.tooltip.length > 0 }
    }

    component PrimaryButton: Tap {
        id: primary
        property string label
        property bool expand: false
        height: 56
        implicitWidth: icon.implicitWidth + row.spacing + labelItem.implicitWidth + 48
        hoverScale: 1.04
        ringRadius: 16
        Rectangle {
            anchors.fill: parent
            radius: 16
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: page.accent }
                GradientStop { position: 1; color: page.accentDeep }
            }
        }
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 10
            AppText {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                text: "▶"
                size: 22
            }
            AppText {
                id: labelItem
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, Math.min(implicitWidth, primary.width - 48 - icon.implicitWidth - row.spacing))
                text: primary.label
                size: 16
                font.bold: true
                elide: Text.ElideRight
            }
        }
    }

    component GhostButton: Tap {
        id: ghost
        property bool expand: false
        height: 56
        implicitWidth: ghostRow.implicitWidth + 48
        hoverScale: 1.03
        ringRadius: 16
        Rectangle {
            anchors.fill: parent
            radius: 16
            color: Qt.rgba(1, 1, 1, 0.08)
            border.color: page.faintBorder
            border.width: 1
        }
        Row {
            id: ghostRow
            anchors.centerIn: parent
            spacing: 10
            AppText { anchors.verticalCenter: parent.verticalCenter; text: "☰"; size: 20 }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                text: "Ver capítulos"
                size: 16
                font.bold: true
            }
        }
    }

    component Pill: Rectangle {
        id: pill
        property alias text: pillText.text
        property alias textColor: pillText.color
        property color fill: Qt.rgba(1, 1, 1, 0.12)
        radius: 8
        color: pill.fill
        border.color: page.faintBorder
        border.width: 1
        implicitWidth: pillText.implicitWidth + 20
        implicitHeight: pillText.implicitHeight + 10
        AppText {
            id: pillText
            anchors.centerIn: parent
            size: 13
            font.weight: Font.DemiBold
        }
    }

    // The overview at most `maxLines` lines, with "Ver más" when it is longer.
    component Overview: Item {
        id: ov
        property string text
        property int maxLines: 4
        property bool expanded: false
        readonly property bool longer: measure.lineCount > ov.maxLines
        implicitHeight: body.height + (ov.longer ? toggle.height + 6 : 0)
        clip: true
        AppText {
            id: measure
            visible: false
            width: ov.width
            text: ov.text
            size: 15
            wrapMode: Text.Wrap
        }
        AppText {
            id: body
            objectName: "detailsOverview"
            width: ov.width
            text: ov.text
            size: 15
            color: Theme.textSecondary
            wrapMode: Text.Wrap
            maximumLineCount: ov.expanded ? 100000 : ov.maxLines
            elide: Text.ElideRight
            Behavior on height { NumberAnimation { duration: 280 } }
        }
        Tap {
            id: toggle
            anchors.top: body.bottom
            anchors.topMargin: 6
            visible: ov.longer
            width: toggleText.implicitWidth
            height: toggleText.implicitHeight
            onActivated: ov.expanded = !ov.expanded
            AppText {
                id: toggleText
                objectName: "detailsOverviewToggle"
                text: ov.expanded ? "Ver menos" : "Ver más"
                font.bold: true
            }
        }
    }

    // The logo, or the title in large letters when there is none or it fails.
    component LeftLogo: Item {
        id: ll
        property string logo
        property string title
        property real logoHeight: 84
        property real maxWidth: 360
        property real titleSize: 40
        readonly property bool showLogo: ll.logo.length > 0 && logoImage.status !== Image.Error
        width: ll.maxWidth
        implicitHeight: ll.showLogo ? ll.logoHeight : titleText.implicitHeight
        Image {
            id: logoImage
            visible: ll.showLogo
            source: ll.logo
            width: ll.maxWidth
            height: ll.logoHeight
            fillMode: Image.PreserveAspectFit
            horizontalAlignment: Image.AlignLeft
            sourceSize.height: Math.round(ll.logoHeight * 3)
            asynchronous: true
            opacity: status === Image.Ready ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 280 } }
        }
        AppText {
            id: titleText
            objectName: "detailsTitleText"
            visible: !ll.showLogo
            width: ll.maxWidth
            text: ll.title
            size: ll.titleSize
            font.weight: Font.ExtraBold
            font.letterSpacing: -0.5
            lineHeight: 1.12
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            style: Text.Raised
            styleColor: Qt.rgba(0, 0, 0, 0.45)
        }
    }

    // A network picture over the page colour, fading in when it arrives.
    component Backdrop: Rectangle {
        id: bd
        property string source
        property int decodeWidth: 1600
        property int fadeMs: 350
        property real alignX: 0
        color: page.pageColor
        clip: true
        Image {
            anchors.fill: parent
            source: bd.source
            fillMode: Image.PreserveAspectCrop
            horizontalAlignment: bd.alignX > 0 ? Image.AlignRight : Image.AlignHCenter
            verticalAlignment: bd.alignX !== 0 ? Image.AlignTop : Image.AlignVCenter
            sourceSize.width: bd.decodeWidth
            asynchronous: true
            opacity: status === Image.Ready ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: bd.fadeMs } }
        }
    }

    component InfoView: Item {
        id: info
        readonly property bool wide: info.width >= 800
        readonly property bool posterShown: info.width >= 1000 && page.controller.poster.length > 0
        readonly property real inset: info.wide ? Math.max(32, Math.min(80, info.width * 0.06)) : 20
        // The reveal runs once, when the view is first shown.
        property real reveal: 0
        property bool everShown: false
        onVisibleChanged: if (visible) everShown = true
        NumberAnimation {
            target: info
            property: "reveal"
            from: 0
            to: 1
            duration: 480
            easing.type: Easing.OutCubic
            running: info.everShown
        }

        Backdrop {
            objectName: "detailsBackground"
            anchors.fill: parent
            source: page.controller.background
            alignX: info.wide ? 0 : 0.2
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(0.043, 0.051, 0.063, 0.15) }
                GradientStop { position: 0.55; color: Qt.rgba(0.043, 0.051, 0.063, 0.6) }
                GradientStop { position: 1.0; color: page.pageColor }
            }
        }
        Rectangle {
            anchors.fill: parent
            visible: info.wide
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: Qt.rgba(0.043, 0.051, 0.063, 0.85) }
                GradientStop { position: 0.6; color: "transparent" }
            }
        }

        Flickable {
            id: scroller
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.leftMargin: info.inset
            anchors.bottomMargin: info.wide ? 48 : 24
            width: info.wide ? Math.min(640, info.width - 2 * info.inset) : info.width - 2 * info.inset
            height: Math.min(block.implicitHeight, info.height - 24 - anchors.bottomMargin - 72)
            contentHeight: block.implicitHeight
            contentY: Math.max(0, contentHeight - height)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            opacity: info.reveal
            transform: Translate { y: (1 - info.reveal) * 18 }

            Column {
                id: block
                objectName: "detailsBlock"
                width: scroller.width
                spacing: 16

                LeftLogo {
                    logo: page.controller.logo
                    title: page.controller.title
                    logoHeight: info.wide ? 84 : 60
                    maxWidth: Math.min(info.wide ? 360 : 260, block.width)
                    titleSize: info.wide ? 40 : 28
                }
                Flow {
                    width: block.width
                    spacing: 8
                    Pill {
                        objectName: "detailsRating"
                        visible: page.controller.ratingText.length > 0
                        text: "★ " + page.controller.ratingText
                        textColor: page.amber
                        fill: Qt.rgba(1, 0.76, 0.03, 0.16)
                    }
                    Pill {
                        visible: page.controller.year.length > 0
                        text: page.controller.year
                    }
                    Pill {
                        objectName: "detailsType"
                        text: page.controller.typeText
                    }
                }
                Overview {
                    visible: page.controller.overview.length > 0
                    width: block.width
                    text: page.controller.overview
                    maxLines: info.wide ? 4 : 3
                }
                Rectangle {
                    id: track
                    objectName: "detailsProgress"
                    visible: page.controller.progress >= 0
                    width: info.wide ? 340 : block.width
                    height: 4
                    radius: 4
                    color: Qt.rgba(1, 1, 1, 0.18)
                    property real shown: 0
                    NumberAnimation {
                        target: track
                        property: "shown"
                        running: track.visible
                        from: 0
                        to: 1
                        duration: 700
                        easing.type: Easing.OutCubic
                    }
                    Rectangle {
                        objectName: "detailsProgressFill"
                        width: parent.width * Math.max(0, page.controller.progress) * track.shown
                        height: parent.height
                        radius: 4
                        color: page.accent
                    }
                }

                // Actions: one wrapping row when wide; narrow, the play button
                // takes the rest of its row and the episodes button goes below.
                Item {
                    id: actions
                    width: block.width
                    implicitHeight: info.wide ? wideRow.implicitHeight
                                              : 56 + (page.controller.series ? 12 + 56 : 0)
                    Flow {
                        id: wideRow
                        visible: info.wide
                        width: parent.width
                        spacing: 12
                        PrimaryButton {
                            objectName: info.wide ? "detailsPlay" : ""
                            width: implicitWidth
                            label: page.controller.playLabel
                            onActivated: page.controller.play()
                        }
                        GhostButton {
                            objectName: info.wide ? "detailsEpisodesButton" : ""
                            visible: page.controller.series
                            width: implicitWidth
                            onActivated: page.controller.openEpisodes()
                        }
                        GlassButton {
                            objectName: info.wide ? "detailsFavorite" : ""
                            size: 56
                            icon: page.controller.favorite ? "♥" : "♡"
                            iconColor: page.controller.favorite ? page.accent : "white"
                            tooltip: page.controller.favorite ? "Quitar de favoritos" : "Añadir a favoritos"
                            onActivated: page.controller.toggleFavorite()
                        }
                        GlassButton {
                            objectName: info.wide ? "detailsDownload" : ""
                            visible: page.controller.filmDownloadShown
                            size: 56
                            active: page.controller.filmDownload !== "progress"
                            spinning: page.controller.filmDownload === "progress"
                            icon: page.controller.filmDownload === "done" ? "✓" : "↓"
                            iconColor: page.controller.filmDownload === "done" ? page.doneGreen : "white"
                            tooltip: page.controller.filmDownload === "progress" ? "Descargando…"
                                   : page.controller.filmDownload === "done" ? "Ya descargado" : "Descargar"
                            onActivated: page.controller.downloadFilm()
                        }
                    }
                    Item {
                        visible: !info.wide
                        width: parent.width
                        height: parent.implicitHeight
                        GlassButton {
                            id: narrowDownload
                            objectName: info.wide ? "" : "detailsDownload"
                            anchors.right: parent.right
                            visible: page.controller.filmDownloadShown
                            size: 56
                            active: page.controller.filmDownload !== "progress"
                            spinning: page.controller.filmDownload === "progress"
                            icon: page.controller.filmDownload === "done" ? "✓" : "↓"
                            iconColor: page.controller.filmDownload === "done" ? page.doneGreen : "white"
                            tooltip: page.controller.filmDownload === "progress" ? "Descargando…"
                                   : page.controller.filmDownload === "done" ? "Ya descargado" : "Descargar"
                            onActivated: page.controller.downloadFilm()
                        }
                        GlassButton {
                            id: narrowFavorite
                            objectName: info.wide ? "" : "detailsFavorite"
                            anchors.right: narrowDownload.visible ? narrowDownload.left : parent.right
                            anchors.rightMargin: narrowDownload.visible ? 12 : 0
                            size: 56
                            icon: page.controller.favorite ? "♥" : "♡"
                            iconColor: page.controller.favorite ? page.accent : "white"
                            tooltip: page.controller.favorite ? "Quitar de favoritos" : "Añadir a favoritos"
                            onActivated: page.controller.toggleFavorite()
                        }
                        PrimaryButton {
                            objectName: info.wide ? "" : "detailsPlay"
                            anchors.left: parent.left
                            anchors.right: narrowFavorite.left
                            anchors.rightMargin: 12
                            expand: true
                            label: page.controller.playLabel
                            onActivated: page.controller.play()
                        }
                        GhostButton {
                            objectName: info.wide ? "" : "detailsEpisodesButton"
                            visible: page.controller.series
                            y: 56 + 12
                            width: parent.width
                            expand: true
                            onActivated: page.controller.openEpisodes()
                        }
                    }
                }
            }
        }

        RoundedPicture {
            objectName: "detailsPoster"
            visible: info.posterShown
            anchors.left: scroller.right
            anchors.leftMargin: 40
            anchors.bottom: scroller.bottom
            width: Math.max(200, Math.min(300, info.width * 0.2))
            height: width * 3 / 2
            radius: 18
            color: Theme.panel
            opacity: info.reveal
            transform: Translate { y: (1 - info.reveal) * 18 }
            source: info.posterShown ? page.controller.poster : ""
            fillMode: Image.PreserveAspectCrop
            sourceSize.width: 600
            Rectangle {
                anchors.fill: parent
                radius: 18
                color: "transparent"
                border.color: page.faintBorder
                border.width: 1
            }
        }

        GlassButton {
            objectName: "detailsBack"
            x: info.wide ? 20 : 12
            y: info.wide ? 20 : 12
            size: 48
            icon: "←"
            tooltip: "Volver"
            fill: Qt.rgba(0, 0, 0, 0.4)
            onActivated: AppNavigator.back()
        }
    }

    component SeasonSidebar: Rectangle {
        id: sidebar
        width: 230
        color: Qt.rgba(0, 0, 0, 0.35)
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: page.faintBorder
        }
        ListView {
            anchors.fill: parent
            anchors.margins: 14
            spacing: 8
            clip: true
            model: page.controller.seasons
            delegate: Tap {
                id: entry
                required property int seasonIndex
                required property string label
                required property string subtitle
                required property bool selected
                objectName: "season-" + entry.seasonIndex
                width: ListView.view.width
                height: entryColumn.implicitHeight + 22
                hoverScale: 1.02
                ringRadius: 12
                onActivated: page.controller.selectSeason(entry.seasonIndex)
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: entry.selected ? Qt.rgba(0.9, 0.035, 0.08, 0.18) : "transparent"
                    border.color: entry.selected ? page.accent : "transparent"
                    border.width: 1
                    Behavior on color { ColorAnimation { duration: 280 } }
                }
                Column {
                    id: entryColumn
                    anchors.left: parent.left
                    anchors.right: chevron.left
                    anchors.leftMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    AppText {
                        width: parent.width
                        text: entry.label
                        size: 14.5
                        font.weight: entry.selected ? Font.Bold : Font.Medium
                        color: entry.selected ? "white" : Theme.textMuted
                        elide: Text.ElideRight
                    }
                    AppText {
                        width: parent.width
                        visible: entry.subtitle.length > 0
                        text: entry.subtitle
                        size: 12
                        color: Theme.textFaint
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                AppText {
                    id: chevron
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.selected ? "›" : ""
                    size: 20
                }
            }
        }
    }

    component SeasonChips: ListView {
        id: chips
        height: 62
        orientation: ListView.Horizontal
        spacing: 8
        clip: true
        leftMargin: 14
        rightMargin: 14
        model: page.controller.seasons
        delegate: Tap {
            id: chip
            required property int seasonIndex
            required property string label
            required property bool selected
            objectName: "chip-" + chip.seasonIndex
            y: (ListView.view.height - height) / 2
            width: chipText.implicitWidth + 28
            height: 38
            hoverScale: 1.04
            ringRadius: 19
            onActivated: page.controller.selectSeason(chip.seasonIndex)
            Rectangle {
                anchors.fill: parent
                radius: 19
                color: chip.selected ? page.accent : Qt.rgba(1, 1, 1, 0.1)
                Behavior on color { ColorAnimation { duration: 280 } }
            }
            AppText {
                id: chipText
                anchors.centerIn: parent
                text: chip.label
                font.bold: chip.selected
            }
        }
    }

    component EpisodesView: Item {
        id: browser
        readonly property bool wideBody: browser.width >= 760
        readonly property bool wideCards: browser.width >= 760

        Backdrop {
            anchors.top: bar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            source: page.controller.background
            decodeWidth: 800
            fadeMs: 280
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Qt.rgba(0.043, 0.051, 0.063, 0.86) }
                    GradientStop { position: 1.0; color: Qt.rgba(0.043, 0.051, 0.063, 0.96) }
                }
            }
        }

        Item {
            id: bar
            width: parent.width
            height: 64
            GlassButton {
                id: barBack
                objectName: "detailsEpisodesBack"
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                size: 44
                icon: "←"
                tooltip: "Volver"
                onActivated: page.controller.closeEpisodes()
            }
            Column {
                anchors.left: barBack.right
                anchors.leftMargin: 14
                anchors.right: parent.right
                anchors.rightMargin: 14
                anchors.verticalCenter: parent.verticalCenter
                AppText {
                    width: parent.width
                    text: page.controller.title
                    size: 17
                    font.bold: true
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                AppText {
                    objectName: "detailsSeasonLine"
                    visible: page.controller.seasonLine.length > 0
                    text: page.controller.seasonLine
                    size: 12.5
                    color: Theme.textMuted
                }
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: page.faintBorder
            }
        }

        SeasonSidebar {
            id: sidebar
            objectName: "detailsSidebar"
            visible: browser.wideBody
            anchors.top: bar.bottom
            anchors.bottom: parent.bottom
        }
        SeasonChips {
            id: chips
            objectName: "detailsChips"
            visible: !browser.wideBody && page.controller.seasonCount >= 2
            anchors.top: bar.bottom
            width: parent.width
        }

        Item {
            id: listArea
            anchors.top: chips.visible ? chips.bottom : bar.bottom
            anchors.left: sidebar.visible ? sidebar.right : parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom

            Spinner {
                objectName: "detailsSeasonSpinner"
                anchors.centerIn: parent
                visible: opacity > 0
                opacity: page.controller.seasonLoading ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 280 } }
            }
            AppText {
                objectName: "detailsEmptySeason"
                anchors.centerIn: parent
                visible: opacity > 0
                opacity: !page.controller.seasonLoading && page.controller.episodeCount === 0 ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 280 } }
                text: "Esta temporada aún no tiene episodios"
                color: Theme.textMuted
            }
            ListView {
                id: list
                objectName: "detailsEpisodeList"
                property string key: page.controller.listKey
                anchors.fill: parent
                anchors.margins: browser.wideCards ? 24 : 14
                spacing: browser.wideCards ? 12 : 10
                clip: true
                visible: opacity > 0
                opacity: !page.controller.seasonLoading && page.controller.episodeCount > 0 ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 280 } }
                onKeyChanged: fade.restart()
                NumberAnimation {
                    id: fade
                    target: list
                    property: "contentOpacity"
                    from: 0
                    to: 1
                    duration: 280
                }
                property real contentOpacity: 1
                model: page.controller.episodes
                delegate: Tap {
                    id: card
                    required property int index
                    required property int season
                    required property int number
                    required property string title
                    required property string overview
                    required property string still
                    required property string download
                    objectName: "episodeCard-" + card.number
                    width: ListView.view.width
                    height: cardRow.height + 24
                    opacity: list.contentOpacity
                    hoverScale: 1.015
                    ringRadius: 16
                    layer.enabled: true
                    onActivated: page.controller.playEpisode(card.season, card.number)
                    Rectangle {
                        anchors.fill: parent
                        radius: 16
                        color: Qt.rgba(1, 1, 1, 0.05)
                        border.color: page.faintBorder
                        border.width: 1
                    }
                    Item {
                        id: cardRow
                        x: 12
                        y: 12
                        width: parent.width - 24
                        height: thumb.height
                        RoundedPicture {
                            id: thumb
                            width: browser.wideCards ? 190 : 116
                            height: width * 9 / 16
                            radius: 11
                            color: Theme.panel
                            source: card.still
                            fillMode: Image.PreserveAspectCrop
                            sourceSize.width: 420
                            Rectangle {
                                anchors.fill: parent
                                radius: 11
                                gradient: Gradient {
                                    GradientStop { position: 0.5; color: "transparent" }
                                    GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.7) }
                                }
                            }
                            AppText {
                                x: 10
                                anchors.bottom: parent.bottom
                                anchors.bottomMargin: 4
                                text: String(card.number)
                                size: browser.wideCards ? 26 : 18
                                font.bold: true
                            }
                            Rectangle {
                                anchors.centerIn: parent
                                width: 38
                                height: 38
                                radius: 19
                                color: Qt.rgba(0, 0, 0, 0.45)
                                border.color: Qt.rgba(1, 1, 1, 0.5)
                                AppText { anchors.centerIn: parent; text: "▶"; size: 15 }
                            }
                        }
                        Column {
                            anchors.left: thumb.right
                            anchors.leftMargin: browser.wideCards ? 16 : 12
                            anchors.right: badge.visible ? badge.left : parent.right
                            anchors.rightMargin: badge.visible ? 8 : 0
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            AppText {
                                width: parent.width
                                text: card.title
                                size: browser.wideCards ? 15.5 : 14.5
                                font.bold: true
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            AppText {
                                width: parent.width
                                visible: card.overview.length > 0
                                text: card.overview
                                size: 13
                                color: Theme.textMuted
                                wrapMode: Text.Wrap
                                maximumLineCount: browser.wideCards ? 3 : 2
                                elide: Text.ElideRight
                            }
                        }
                        GlassButton {
                            id: badge
                            objectName: "episodeDownload-" + card.number
                            visible: page.controller.downloadsEnabled
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            size: 44
                            tooltip: "Descargar"
                            spinning: card.download === "progress"
                            spinnerColor: Qt.rgba(1, 1, 1, 0.7)
                            icon: card.download === "done" ? "✓" : "↓"
                            iconColor: card.download === "done" ? page.doneGreen : Qt.rgba(1, 1, 1, 0.7)
                            onActivated: page.controller.downloadEpisode(card.index)
                        }
                    }
                }
            }
        }
    }

    Spinner {
        objectName: "detailsLoading"
        anchors.centerIn: parent
        visible: page.controller.loading
    }

    Column {
        objectName: "detailsError"
        anchors.centerIn: parent
        visible: page.controller.failed
        spacing: 16
        width: Math.min(page.width - 48, 460)
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "⚠"
            size: 54
            color: Theme.textMuted
        }
        AppText {
            objectName: "detailsErrorText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.controller.failureText
            size: 16
        }
        PrimaryButton {
            objectName: "detailsRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            width: implicitWidth
            label: "Reintentar"
            onActivated: page.controller.retry()
        }
        AppButton {
            objectName: "detailsErrorBack"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: AppButton.Flat
            text: "Volver"
            onClicked: AppNavigator.back()
        }
    }

    InfoView {
        objectName: "detailsInfo"
        anchors.fill: parent
        readonly property bool shown: !page.controller.loading && !page.controller.failed
                                      && !page.controller.browsing
        visible: opacity > 0
        opacity: shown ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 280 } }
    }
    EpisodesView {
        objectName: "detailsEpisodes"
        anchors.fill: parent
        readonly property bool shown: !page.controller.loading && !page.controller.failed
                                      && page.controller.browsing
        visible: opacity > 0
        opacity: shown ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 280 } }
    }

    AppText {
        objectName: "detailsNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        visible: page.controller.errorText.length > 0
        text: "Error: " + page.controller.errorText
        color: Theme.danger
    }
}
