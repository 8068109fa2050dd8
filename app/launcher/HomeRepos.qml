pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The home tab: titles to continue, the installed repositories (most opened
// first) and each repository's news; an invitation when nothing is installed.
Item {
    id: home
    objectName: "homeRepos"
    property LauncherController launcher
    property HomeReposController controller: HomeReposController {
        services: Services
    }
    readonly property color darkPanel: Theme.panelDark

    BusyIndicator {
        anchors.centerIn: parent
        visible: home.controller.repoCount === 0 && home.launcher !== null && home.launcher.refreshing
        running: visible
    }

    // Nothing installed: the way to the community tab.
    Column {
        objectName: "homeEmpty"
        anchors.centerIn: parent
        spacing: 10
        visible: home.controller.repoCount === 0 && !(home.launcher !== null && home.launcher.refreshing)
        Rectangle {
            objectName: "homeEmptyBadge"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 80; height: 80; radius: 40
            color: Theme.fillSubtle
            // An inbox tray, drawn: a font's box glyph read as a missing one.
            Item {
                anchors.centerIn: parent
                width: 32; height: 28
                Rectangle {
                    anchors.fill: parent
                    radius: 5
                    color: "transparent"
                    border.width: 2.5
                    border.color: Theme.textMuted
                }
                Rectangle { x: 0; y: 16; width: 10; height: 2.5; color: Theme.textMuted }
                Rectangle { x: 22; y: 16; width: 10; height: 2.5; color: Theme.textMuted }
                Rectangle { x: 8.5; y: 16; width: 2.5; height: 6.5; color: Theme.textMuted }
                Rectangle { x: 21; y: 16; width: 2.5; height: 6.5; color: Theme.textMuted }
                Rectangle { x: 8.5; y: 20; width: 15; height: 2.5; color: Theme.textMuted }
            }
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "No tienes repositorios instalados"
            size: 18
            font.weight: Font.DemiBold
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Ve a Comunidad para descubrir e instalar repos"
            size: 13.5
            color: Theme.textMuted
        }
        AppButton {
            objectName: "homeGoCommunity"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "✧  Ir a Comunidad"
            onClicked: if (home.launcher) home.launcher.selectTab(1)
        }
    }

    Flickable {
        id: scroll
        objectName: "homeScroll"
        anchors.fill: parent
        visible: home.controller.repoCount > 0
        contentHeight: content.height + 40
        boundsBehavior: Flickable.DragOverBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: content
            width: scroll.width
            topPadding: 20
            spacing: 12

            // Continue watching.
            AppText {
                x: 28
                visible: continueRow.count > 0
                text: "Continuar viendo"
                size: 17
                font.bold: true
            }
            HScroller {
                id: continueRow
                objectName: "homeContinueRow"
                visible: count > 0
                width: parent.width
                // Not `visible`, which reads false while a page covers the launcher.
                height: count > 0 ? 172 : 0
                padding: 28
                itemWidth: 268
                model: home.controller.continueWatching
                delegate: Rectangle {
                    id: continueCard
                    required property int index
                    required property string title
                    required property var poster
                    required property real progress
                    objectName: "homeContinue_" + index
                    width: 268
                    height: 172
                    radius: 10
                    color: Theme.cardSurface
                    clip: true
                    Item {
                        id: continuePic
                        width: parent.width
                        height: parent.height - 32
                        // Only the top corners follow the card's: the picture runs
                        // on under the clip, so its lower ones are cut square.
                        clip: true
                        RoundedPicture {
                            width: parent.width
                            height: parent.height + radius
                            radius: continueCard.radius
                            color: home.darkPanel
                            source: continueCard.poster ? continueCard.poster : ""
                        }
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width; height: 3
                            color: Theme.glass
                            Rectangle {
                                height: parent.height
                                width: parent.width * Math.max(0, Math.min(1, continueCard.progress))
                                color: Theme.accent
                            }
                        }
                    }
                    AppText {
                        anchors.top: continuePic.bottom
                        anchors.topMargin: 7
                        x: 10
                        width: parent.width - 20
                        text: continueCard.title
                        size: 13
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: home.controller.resume(continueCard.index)
                    }
                }
            }

            // The repository grid.
            Item {
                width: parent.width
                height: 28
                Row {
                    x: 28
                    spacing: 8
                    anchors.verticalCenter: parent.verticalCenter
                    AppText { text: "Mis repositorios"; size: 17; font.bold: true }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: countText.implicitWidth + 14; height: 20; radius: 10
                        color: Theme.field
                        AppText {
                            id: countText
                            objectName: "homeRepoCount"
                            anchors.centerIn: parent
                            text: String(home.controller.repoCount)
                            size: 11.5
                        }
                    }
                }
                AppText {
                    anchors.right: parent.right
                    anchors.rightMargin: 28
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Más usados primero"
                    size: 11.5
                    color: Theme.textMuted
                }
            }
            // The grid's place in the column, as tall as all its rows. The view
            // covers only the part in sight and follows the scroll over its
            // place, so only the cards in sight are made: a hundred
            // repositories made a hundred cards before the first frame.
            Item {
                id: gridPlace
                x: 28
                width: parent.width - 56
                height: grid.rowsHeight + 26
                GridView {
                    id: grid
                    objectName: "homeRepoGrid"
                    readonly property real rowsHeight: Math.ceil(count / columns) * cellHeight
                    // Where the part in sight begins, from the top of the rows.
                    readonly property real inSight: Math.max(0, Math.min(scroll.contentY - gridPlace.y, rowsHeight - height))
                    y: inSight
                    contentY: inSight
                    width: parent.width
                    height: Math.min(rowsHeight, scroll.height)
                    readonly property int columns: Math.max(1, Math.ceil((width + 14) / (260 + 14)))
                    cellWidth: Math.floor(width / columns)
                    cellHeight: (cellWidth - 14) / 0.78 + 14
                    interactive: false
                    model: home.controller.repos
                    delegate: Item {
                        id: cell
                        required property int index
                        required property string repoId
                        required property string name
                        required property string version
                        required property string description
                        required property string author
                        required property var icon
                        required property bool enabled
                        objectName: "homeRepo_" + repoId
                        width: grid.cellWidth
                        height: grid.cellHeight
                        Rectangle {
                            id: card
                            width: parent.width - 14
                            height: parent.height - 14
                            radius: 14
                            scale: cardArea.containsMouse ? 1.02 : 1
                            color: cardArea.containsMouse ? Theme.cardSurfaceHover : Theme.cardSurface
                            border.width: 1
                            border.color: cardArea.containsMouse ? Theme.accentOutline : Theme.cardOutline
                            clip: true
                            Behavior on scale { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
                            Behavior on color { ColorAnimation { duration: 180 } }

                            Item {
                                id: picture
                                width: parent.width
                                height: parent.height * 5 / 8
                                // Rounded at the top like the card, square where the text starts.
                                clip: true
                                RoundedPicture {
                                    id: repoIcon
                                    width: parent.width
                                    height: parent.height + radius
                                    radius: card.radius
                                    color: home.darkPanel
                                    source: cell.icon ? cell.icon : ""
                                }
                                AppText {
                                    anchors.centerIn: parent
                                    visible: repoIcon.status === Image.Null || repoIcon.status === Image.Error
                                    text: "▦"
                                    size: 36
                                    color: Theme.track
                                }
                                Rectangle {
                                    anchors.bottom: parent.bottom
                                    width: parent.width; height: 56
                                    gradient: Gradient {
                                        GradientStop { position: 0; color: "transparent" }
                                        GradientStop { position: 1; color: Theme.shadeDeep }
                                    }
                                }
                                Rectangle {
                                    width: parent.width
                                    height: repoIcon.height
                                    visible: !cell.enabled
                                    radius: card.radius
                                    color: Theme.scrim
                                }
                                AppText {
                                    anchors.centerIn: parent
                                    visible: !cell.enabled
                                    text: "⊘"
                                    size: 30
                                    color: Theme.textSecondary
                                }
                                Rectangle {
                                    visible: home.controller.hasUpdate(cell.repoId)
                                    anchors.top: parent.top; anchors.right: parent.right; anchors.margins: 8
                                    width: updText.implicitWidth + 10; height: 18; radius: 6
                                    color: Theme.accent
                                    AppText { id: updText; anchors.centerIn: parent; text: "UPDATE"; size: 9.5; font.bold: true }
                                }
                            }
                            Column {
                                anchors.top: picture.bottom
                                anchors.topMargin: 10
                                x: 12
                                width: parent.width - 24
                                spacing: 3
                                AppText {
                                    width: parent.width
                                    text: cell.name
                                    size: 14
                                    font.bold: true
                                    elide: Text.ElideRight
                                }
                                AppText {
                                    width: parent.width
                                    text: cell.description !== "" ? cell.description : (cell.author !== "" ? cell.author : "Sin descripción")
                                    size: 11.5
                                    color: Theme.textMuted
                                    maximumLineCount: 2
                                    wrapMode: Text.Wrap
                                    elide: Text.ElideRight
                                }
                            }
                            Row {
                                anchors.bottom: parent.bottom
                                anchors.bottomMargin: 10
                                x: 12
                                spacing: 6
                                AppText { text: "v" + cell.version; size: 10.5; color: Theme.textMuted }
                                AppText { visible: !cell.enabled; text: "Desactivado"; size: 10.5; color: Theme.warning }
                            }
                            MouseArea {
                                id: cardArea
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: home.controller.open(cell.repoId)
                                onPressAndHold: if (home.launcher) home.launcher.deleteRepo(cell.repoId)
                            }
                            Rectangle {
                                objectName: "homeRepoDelete_" + cell.repoId
                                visible: cardArea.containsMouse || binArea.containsMouse
                                x: 8; y: 8; width: 30; height: 30; radius: 8
                                color: Theme.shade
                                // Laid out only while shown: the glyph loads the colour emoji font.
                                AppText { anchors.centerIn: parent; text: parent.visible ? "🗑" : ""; size: 14 }
                                MouseArea {
                                    id: binArea
                                    anchors.fill: parent
                                    hoverEnabled: true
                                    onClicked: if (home.launcher) home.launcher.deleteRepo(cell.repoId)
                                }
                            }
                        }
                    }
                }
            }

            // News.
            Item {
                width: parent.width
                height: 24
                visible: home.controller.newsLoading && home.controller.news.length === 0
                BusyIndicator { anchors.centerIn: parent; width: 20; height: 20; running: parent.visible }
            }
            AppText {
                x: 28
                visible: home.controller.news.length > 0
                text: "Novedades"
                size: 17
                font.bold: true
            }
            Repeater {
                model: home.controller.news
                delegate: Column {
                    id: newsRow
                    required property var modelData
                    objectName: "homeNews_" + modelData.repoId
                    width: content.width
                    spacing: 6
                    AppText {
                        x: 28
                        text: newsRow.modelData.name
                        size: 13.5
                        font.weight: Font.DemiBold
                        color: Theme.textMuted
                    }
                    HScroller {
                        width: parent.width
                        height: 190
                        padding: 28
                        itemWidth: 112
                        model: newsRow.modelData.items
                        delegate: Item {
                            id: tile
                            required property int index
                            required property var modelData
                            objectName: "homeNewsTile_" + index
                            width: 112
                            height: 190
                            RoundedPicture {
                                id: tilePic
                                width: parent.width
                                height: parent.height - 40
                                radius: 8
                                color: home.darkPanel
                                source: tile.modelData.image
                                fillMode: Image.PreserveAspectCrop
                            }
                            AppText {
                                anchors.top: tilePic.bottom
                                anchors.topMargin: 5
                                width: parent.width
                                text: tile.modelData.title
                                size: 11.5
                                font.weight: Font.DemiBold
                                maximumLineCount: 2
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                            }
                            MouseArea {
                                anchors.fill: parent
                                onClicked: home.controller.openNews(newsRow.modelData.repoId, tile.modelData.contentId)
                            }
                        }
                    }
                }
            }
        }
    }
}
