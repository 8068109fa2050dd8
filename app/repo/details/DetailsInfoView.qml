pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// The information view of a title: backdrop, logo or title, tags, overview,
// progress and the actions, with the poster beside them on wide windows.
Item {
    id: info
    required property DetailsController controller
    readonly property bool wide: info.width >= 800
    readonly property bool posterShown: info.width >= 1000 && info.controller.poster.length > 0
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

    DetailsBackdrop {
        objectName: "detailsBackground"
        anchors.fill: parent
        source: info.controller.background
        alignX: info.wide ? 0 : 0.2
    }
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.veil(0.15) }
            GradientStop { position: 0.55; color: Theme.veil(0.6) }
            GradientStop { position: 1.0; color: Theme.background }
        }
    }
    Rectangle {
        anchors.fill: parent
        visible: info.wide
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Theme.veil(0.85) }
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
                logo: info.controller.logo
                title: info.controller.title
                logoHeight: info.wide ? 84 : 60
                maxWidth: Math.min(info.wide ? 360 : 260, block.width)
                titleSize: info.wide ? 40 : 28
            }
            Flow {
                width: block.width
                spacing: 8
                Pill {
                    objectName: "detailsRating"
                    visible: info.controller.ratingText.length > 0
                    text: "★ " + info.controller.ratingText
                    textColor: Theme.rating
                    fill: Theme.ratingFill
                }
                Pill {
                    visible: info.controller.year.length > 0
                    text: info.controller.year
                }
                Pill {
                    objectName: "detailsType"
                    text: info.controller.typeText
                }
            }
            Overview {
                visible: info.controller.overview.length > 0
                width: block.width
                text: info.controller.overview
                maxLines: info.wide ? 4 : 3
            }
            Rectangle {
                id: track
                objectName: "detailsProgress"
                visible: info.controller.progress >= 0
                width: info.wide ? 340 : block.width
                height: 4
                radius: 4
                color: Theme.track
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
                    width: parent.width * Math.max(0, info.controller.progress) * track.shown
                    height: parent.height
                    radius: 4
                    color: Theme.accent
                }
            }

            // Actions: one wrapping row when wide; narrow, the play button
            // takes the rest of its row and the episodes button goes below.
            Item {
                id: actions
                width: block.width
                implicitHeight: info.wide ? wideRow.implicitHeight
                                          : 56 + (info.controller.series ? 12 + 56 : 0)
                Flow {
                    id: wideRow
                    visible: info.wide
                    width: parent.width
                    spacing: 12
                    PrimaryButton {
                        objectName: info.wide ? "detailsPlay" : ""
                        width: implicitWidth
                        label: info.controller.playLabel
                        onActivated: info.controller.play()
                    }
                    GhostButton {
                        icon: "☰"
                        label: "Ver capítulos"
                        objectName: info.wide ? "detailsEpisodesButton" : ""
                        visible: info.controller.series
                        width: implicitWidth
                        onActivated: info.controller.openEpisodes()
                    }
                    GlassButton {
                        objectName: info.wide ? "detailsFavorite" : ""
                        size: 56
                        icon: info.controller.favorite ? "♥" : "♡"
                        iconColor: info.controller.favorite ? Theme.accent : Theme.text
                        tooltip: info.controller.favorite ? "Quitar de favoritos" : "Añadir a favoritos"
                        onActivated: info.controller.toggleFavorite()
                    }
                    GlassButton {
                        objectName: info.wide ? "detailsDownload" : ""
                        visible: info.controller.filmDownloadShown
                        size: 56
                        active: info.controller.filmDownload !== "progress"
                        spinning: info.controller.filmDownload === "progress"
                        icon: info.controller.filmDownload === "done" ? "✓" : "↓"
                        iconColor: info.controller.filmDownload === "done" ? Theme.done : Theme.text
                        tooltip: info.controller.filmDownload === "progress" ? "Descargando…"
                               : info.controller.filmDownload === "done" ? "Ya descargado" : "Descargar"
                        onActivated: info.controller.downloadFilm()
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
                        visible: info.controller.filmDownloadShown
                        size: 56
                        active: info.controller.filmDownload !== "progress"
                        spinning: info.controller.filmDownload === "progress"
                        icon: info.controller.filmDownload === "done" ? "✓" : "↓"
                        iconColor: info.controller.filmDownload === "done" ? Theme.done : Theme.text
                        tooltip: info.controller.filmDownload === "progress" ? "Descargando…"
                               : info.controller.filmDownload === "done" ? "Ya descargado" : "Descargar"
                        onActivated: info.controller.downloadFilm()
                    }
                    GlassButton {
                        id: narrowFavorite
                        objectName: info.wide ? "" : "detailsFavorite"
                        anchors.right: narrowDownload.visible ? narrowDownload.left : parent.right
                        anchors.rightMargin: narrowDownload.visible ? 12 : 0
                        size: 56
                        icon: info.controller.favorite ? "♥" : "♡"
                        iconColor: info.controller.favorite ? Theme.accent : Theme.text
                        tooltip: info.controller.favorite ? "Quitar de favoritos" : "Añadir a favoritos"
                        onActivated: info.controller.toggleFavorite()
                    }
                    PrimaryButton {
                        objectName: info.wide ? "" : "detailsPlay"
                        anchors.left: parent.left
                        anchors.right: narrowFavorite.left
                        anchors.rightMargin: 12
                        label: info.controller.playLabel
                        onActivated: info.controller.play()
                    }
                    GhostButton {
                        icon: "☰"
                        label: "Ver capítulos"
                        objectName: info.wide ? "" : "detailsEpisodesButton"
                        visible: info.controller.series
                        y: 56 + 12
                        width: parent.width
                        onActivated: info.controller.openEpisodes()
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
        source: info.posterShown ? info.controller.poster : ""
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: 600
        Rectangle {
            anchors.fill: parent
            radius: 18
            color: "transparent"
            border.color: Theme.glassBorder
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
        fill: Theme.glassDark
        onActivated: AppNavigator.back()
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
        Tappable {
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
            styleColor: Theme.shadow
        }
    }

}
