pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// The episode browser of a series: a bar with the way back, the seasons
// (a sidebar when wide, chips when narrow) and the season's episode cards.
Item {
    id: browser
    required property DetailsController controller
    readonly property bool wideBody: browser.width >= 760
    readonly property bool wideCards: browser.width >= 760

    DetailsBackdrop {
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        source: browser.controller.background
        decodeWidth: 800
        fadeMs: 280
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: Theme.veil(0.86) }
                GradientStop { position: 1.0; color: Theme.veil(0.96) }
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
            onActivated: browser.controller.closeEpisodes()
        }
        Column {
            anchors.left: barBack.right
            anchors.leftMargin: 14
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                width: parent.width
                text: browser.controller.title
                size: 17
                font.bold: true
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                objectName: "detailsSeasonLine"
                visible: browser.controller.seasonLine.length > 0
                text: browser.controller.seasonLine
                size: 12.5
                color: Theme.textMuted
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.glassBorder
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
        visible: !browser.wideBody && browser.controller.seasonCount >= 2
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
            opacity: browser.controller.seasonLoading ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 280 } }
        }
        AppText {
            objectName: "detailsEmptySeason"
            anchors.centerIn: parent
            visible: opacity > 0
            opacity: !browser.controller.seasonLoading && browser.controller.episodeCount === 0 ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 280 } }
            text: "Esta temporada aún no tiene episodios"
            color: Theme.textMuted
        }
        ListView {
            id: list
            objectName: "detailsEpisodeList"
            property string key: browser.controller.listKey
            anchors.fill: parent
            anchors.margins: browser.wideCards ? 24 : 14
            spacing: browser.wideCards ? 12 : 10
            clip: true
            visible: opacity > 0
            opacity: !browser.controller.seasonLoading && browser.controller.episodeCount > 0 ? 1 : 0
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
            model: browser.controller.episodes
            delegate: Tappable {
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
                onActivated: browser.controller.playEpisode(card.season, card.number)
                Rectangle {
                    anchors.fill: parent
                    radius: 16
                    color: Theme.card
                    border.color: Theme.glassBorder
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
                                GradientStop { position: 1.0; color: Theme.pictureShade }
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
                            color: Theme.shadow
                            border.color: Theme.playBadgeBorder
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
                        visible: browser.controller.downloadsEnabled
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        size: 44
                        tooltip: "Descargar"
                        spinning: card.download === "progress"
                        spinnerColor: Theme.textSecondary
                        icon: card.download === "done" ? "✓" : "↓"
                        iconColor: card.download === "done" ? Theme.done : Theme.textSecondary
                        onActivated: browser.controller.downloadEpisode(card.index)
                    }
                }
            }
        }
    }

    component SeasonSidebar: Rectangle {
        id: sidebarPane
        width: 230
        color: Theme.sidebar
        Rectangle {
            anchors.right: parent.right
            width: 1
            height: parent.height
            color: Theme.glassBorder
        }
        ListView {
            anchors.fill: parent
            anchors.margins: 14
            spacing: 8
            clip: true
            model: browser.controller.seasons
            delegate: Tappable {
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
                onActivated: browser.controller.selectSeason(entry.seasonIndex)
                Rectangle {
                    anchors.fill: parent
                    radius: 12
                    color: entry.selected ? Theme.accentSoft : "transparent"
                    border.color: entry.selected ? Theme.accent : "transparent"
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
                        color: entry.selected ? Theme.text : Theme.textMuted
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
        id: chipList
        height: 62
        orientation: ListView.Horizontal
        spacing: 8
        clip: true
        leftMargin: 14
        rightMargin: 14
        model: browser.controller.seasons
        delegate: Tappable {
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
            onActivated: browser.controller.selectSeason(chip.seasonIndex)
            Rectangle {
                anchors.fill: parent
                radius: 19
                color: chip.selected ? Theme.accent : Theme.chip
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
}
