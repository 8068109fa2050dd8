pragma ComponentBehavior: Bound
import QtQuick
import QtQml.Models
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// The home tab: hero carousels on top, then poster rows, banners and
// catalogue tiles, revealed one by one by the controller.
Rectangle {
    id: page
    required property RepoHomeController controller
    objectName: "repoHomePage"
    color: Theme.background

    readonly property bool showList: !controller.loading && controller.errorText.length === 0
                                     && !controller.empty

    component HeroSlide: Item {
        id: slide
        required property int index
        required property string title
        required property string type
        required property string backdrop
        required property string poster
        required property string logo
        required property string overview
        required property string year
        required property var genres
        required property RepoHomeController controller
        required property string rowId
        readonly property string meta: slide.controller.metaLine(slide.year, slide.type, slide.genres)
        objectName: "homeSlide_" + index

        Rectangle {
            anchors.fill: parent
            color: Theme.panel
            clip: true
            Image {
                objectName: "heroImage"
                // Cropped to fill, its horizontal focus at 0.3 on a scale from
                // -1 (left edge) to +1 (right edge).
                readonly property real cover: implicitWidth > 0 && implicitHeight > 0
                    ? Math.max(parent.width / implicitWidth, parent.height / implicitHeight) : 1
                width: implicitWidth * cover
                height: implicitHeight * cover
                x: (parent.width - width) * (1 + 0.3) / 2
                y: (parent.height - height) / 2
                source: slide.backdrop.length > 0 ? slide.backdrop : slide.poster
                asynchronous: true
                visible: status === Image.Ready
            }
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0.0; color: Theme.shadeTop }
                GradientStop { position: 0.85; color: "transparent" }
            }
        }
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.height * 0.4
            gradient: Gradient {
                GradientStop { position: 0.0; color: "transparent" }
                GradientStop { position: 1.0; color: Theme.background }
            }
        }
        Rectangle {
            anchors.fill: parent
            color: Theme.shadeFaint
            visible: hover.hovered
        }
        Column {
            x: 48
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 56
            width: Math.max(0, slide.width - 48 - slide.width * 0.38)
            spacing: 10
            Image {
                id: logoImage
                visible: slide.logo.length > 0 && status !== Image.Error
                source: slide.logo
                width: 320
                height: 90
                fillMode: Image.PreserveAspectFit
                horizontalAlignment: Image.AlignLeft
                asynchronous: true
            }
            AppText {
                visible: !logoImage.visible
                width: parent.width
                text: slide.title
                size: 42
                font.weight: Font.ExtraBold
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
            AppText {
                visible: slide.meta.length > 0
                width: parent.width
                text: slide.meta
                size: 13.5
                color: Theme.textSoft
                elide: Text.ElideRight
            }
            AppText {
                visible: slide.overview.length > 0
                width: parent.width
                text: slide.overview
                size: 14.5
                color: Theme.textBright
                maximumLineCount: 3
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }
        HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: slide.controller.openItem(slide.rowId, slide.index) }
    }

    component HeroRow: ListView {
        id: carousel
        required property string rowId
        required property var items
        required property RepoHomeController controller
        required property real pageHeight
        objectName: "homeHero_" + rowId
        visible: count > 0
        height: count > 0 ? Math.min(720, Math.max(440, pageHeight * 0.7)) : 0
        orientation: ListView.Horizontal
        snapMode: ListView.SnapOneItem
        highlightRangeMode: ListView.StrictlyEnforceRange
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        model: items
        // Inline components are wrapped: Qt 6.4 does not take one as a Component value.
        delegate: Component {
            HeroSlide {
                width: carousel.width
                height: carousel.height
                controller: carousel.controller
                rowId: carousel.rowId
            }
        }
        onCurrentIndexChanged: controller.setHeroIndex(rowId, currentIndex)
        // The slides take the new width; the view's place would stay the old one's.
        onWidthChanged: if (count > 0) {
            turn.stop()
            positionViewAtIndex(currentIndex, ListView.Beginning)
        }
        Component.onCompleted: {
            positionViewAtIndex(controller.heroIndex(rowId), ListView.Beginning)
            controller.setHeroAttached(rowId, true)
        }
        Component.onDestruction: controller.setHeroAttached(rowId, false)
        NumberAnimation {
            id: turn
            target: carousel
            property: "contentX"
            duration: 450
            easing.type: Easing.InOutQuad
        }
        Connections {
            target: carousel.controller
            function onHeroAdvanced(rowId: string, index: int) {
                if (rowId !== carousel.rowId)
                    return
                turn.stop()
                // Behind another tab the slide changes without sliding: an
                // animation there redraws the shown tab at every step.
                if (!carousel.visible) {
                    carousel.contentX = carousel.originX + index * carousel.width
                    carousel.currentIndex = index
                    return
                }
                turn.from = carousel.contentX
                turn.to = carousel.originX + index * carousel.width
                turn.start()
                carousel.currentIndex = index
            }
        }
    }

    component PosterCard: Item {
        id: card
        required property int index
        required property string title
        required property string poster
        required property string backdrop
        required property bool backdropStyle
        required property color accent
        required property real cardWidth
        required property real cardHeight
        signal tapped(int index)
        objectName: "homeCard_" + index
        width: cardWidth
        height: cardHeight + 40
        readonly property string image: backdropStyle ? (backdrop.length > 0 ? backdrop : poster)
                                                      : (poster.length > 0 ? poster : backdrop)
        RoundedPicture {
            id: pic
            width: card.cardWidth
            height: card.cardHeight
            radius: 10
            source: card.image
            // Made only when needed: laying out a colour emoji decodes its
            // bitmap on the UI thread, for every card of a row. (A Loader
            // cannot make a bound component in Qt 6.4; a Repeater can.)
            Repeater {
                model: pic.failed ? 1 : 0
                delegate: Component {
                    AppText {
                        anchors.centerIn: parent
                        text: "🎞"
                        size: 28
                        color: Theme.textFaint
                    }
                }
            }
            // The hover border exists only under the pointer: a row makes
            // its cards in one frame, and each object of a card counts.
            Repeater {
                model: hover.hovered ? 1 : 0
                delegate: Component {
                    Rectangle {
                        anchors.fill: parent
                        radius: 10
                        color: "transparent"
                        border.width: 1.5
                        border.color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.6)
                        NumberAnimation on opacity { from: 0; to: 1; duration: 140 }
                    }
                }
            }
        }
        AppText {
            anchors.top: pic.bottom
            anchors.topMargin: 6
            width: card.cardWidth
            text: card.title
            size: 12.5
            font.weight: Font.DemiBold
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
        }
        HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
        TapHandler { onTapped: card.tapped(card.index) }
    }

    component PosterRow: Column {
        id: row
        required property string rowId
        required property string title
        required property string imageStyle
        required property var items
        required property RepoHomeController controller
        readonly property bool backdropStyle: imageStyle === "backdrop"
        readonly property real cardWidth: backdropStyle ? 240 : 140
        readonly property real cardHeight: backdropStyle ? 140 : 210
        objectName: "homeRow_" + rowId
        spacing: 10
        topPadding: 16
        Item {
            width: row.width
            height: 28
            AppText {
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                text: row.title.length > 0 ? row.title : "Contenido"
                size: 17
                font.bold: true
            }
            AppButton {
                objectName: "seeAll_" + row.rowId
                visible: (row.items ? row.items.count : 0) > row.controller.seeAllAbove
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                kind: AppButton.Flat
                textColor: row.controller.accent
                text: "Ver todo"
                onClicked: row.controller.openCatalogRow(row.rowId)
            }
        }
        HScroller {
            width: row.width
            height: row.cardHeight + 40
            itemWidth: row.cardWidth
            spacing: 12
            padding: 24
            model: row.items
            delegate: Component {
                PosterCard {
                    backdropStyle: row.backdropStyle
                    accent: row.controller.accent
                    cardWidth: row.cardWidth
                    cardHeight: row.cardHeight
                    onTapped: (i) => row.controller.openItem(row.rowId, i)
                }
            }
        }
    }

    component CatalogTile: Item {
        id: tile
        required property string rowId
        required property string title
        required property RepoHomeController controller
        objectName: "homeCatalog_" + rowId
        height: 88 + 16
        Rectangle {
            x: 24
            y: 16
            width: tile.width - 48
            height: 88
            radius: 12
            color: Theme.rowSurface
            AppText {
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                text: "📁"
                size: 28
                color: tile.controller.accent
            }
            AppText {
                x: 64
                anchors.verticalCenter: parent.verticalCenter
                text: tile.title.length > 0 ? tile.title : "Catálogo"
                size: 16
                font.weight: Font.DemiBold
            }
            AppText {
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: "›"
                size: 22
                color: Theme.textMuted
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: tile.controller.openCatalogRow(tile.rowId) }
        }
    }

    component Banner: Item {
        id: banner
        required property string rowId
        required property string title
        required property string bannerImage
        required property string catalogId
        required property var items
        required property RepoHomeController controller
        readonly property string image: controller.bannerImageOf(rowId, bannerImage, items ? items.count : 0)
        objectName: "homeBanner_" + rowId
        // A banner without a picture draws nothing and takes no room. Its
        // height follows the picture, not `visible`, which reads false while
        // the page is hidden: the list would shrink and lose its place.
        visible: image.length > 0
        height: image.length > 0 ? (width - 48) / 3.5 + 16 : 0
        RoundedPicture {
            x: 24
            y: 16
            width: banner.width - 48
            height: width / 3.5
            radius: 12
            source: banner.image
            Rectangle {
                anchors.fill: parent
                visible: banner.title.length > 0
                radius: 12
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.0; color: Theme.shadeDeep }
                    GradientStop { position: 1.0; color: "transparent" }
                }
            }
            AppText {
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                visible: banner.title.length > 0
                text: banner.title
                size: 20
                font.bold: true
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            TapHandler {
                onTapped: {
                    if (banner.items && banner.items.count > 0)
                        banner.controller.openItem(banner.rowId, 0)
                    else if (banner.catalogId.length > 0)
                        banner.controller.openCatalogRow(banner.rowId)
                }
            }
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: page.controller.loading
        running: visible
    }

    Column {
        objectName: "homeError"
        visible: !page.controller.loading && page.controller.errorText.length > 0
        anchors.centerIn: parent
        width: parent.width - 80
        spacing: 16
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "⚠"
            size: 40
            color: Theme.textMuted
        }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.controller.errorText
        }
        AppButton {
            objectName: "homeRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            tint: page.controller.accent
            text: "Reintentar"
            onClicked: page.controller.load(true)
        }
    }

    Column {
        objectName: "homeEmpty"
        visible: page.controller.empty
        anchors.centerIn: parent
        spacing: 16
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "🎞"
            size: 40
            color: Theme.textMuted
        }
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Este repositorio no devolvió contenido"
        }
        AppButton {
            objectName: "homeRefresh"
            anchors.horizontalCenter: parent.horizontalCenter
            tint: page.controller.accent
            text: "⟳  Actualizar"
            onClicked: page.controller.load(true)
        }
    }

    Flickable {
        id: list
        objectName: "homeList"
        anchors.fill: parent
        visible: page.showList
        contentWidth: width
        contentHeight: content.height + 48
        boundsBehavior: Flickable.DragAndOvershootBounds
        // Pulling the top down past the indicator refreshes.
        onDragEnded: if (contentY < -72 && !page.controller.refreshing) page.controller.load(true)

        Column {
            id: content
            width: list.width
            Repeater {
                model: page.controller.heroRows
                // Made over the next frames, like a row of cards below.
                delegate: Column {
                    id: hero
                    required property string rowId
                    required property var items
                    width: content.width
                    Instantiator {
                        model: hero.items ? 1 : 0
                        asynchronous: true
                        onObjectAdded: (index, object) => object.parent = hero
                        delegate: Component {
                            HeroRow {
                                width: hero.width
                                rowId: hero.rowId
                                items: hero.items
                                controller: page.controller
                                // 70 % of the window's height, not of the page's.
                                pageHeight: page.Window.height > 0 ? page.Window.height : page.height
                            }
                        }
                    }
                }
            }
            // The other rows overlap the bottom of the hero above them.
            Item {
                width: content.width
                readonly property real lift: page.controller.heroCount > 0 ? 72 : 0
                height: Math.max(0, others.height - lift)
                Column {
                    id: others
                    y: -parent.lift
                    width: parent.width
                    Repeater {
                        model: page.controller.otherRows
                        delegate: Column {
                            id: other
                            required property string rowId
                            required property string title
                            required property string type
                            required property string imageStyle
                            required property string bannerImage
                            required property string catalogId
                            // The row's ContentItemModel; its count comes from a template base qmllint cannot see.
                            required property var items
                            // Null for a moment: the row's item model is made after its delegate.
                            readonly property int count: items ? items.count : 0
                            readonly property bool tile: type === "catalog" && count === 0
                            width: others.width
                            // Only the row's own kind is made: a row of cards
                            // does not pay for a tile and a banner it never shows.
                            // (Repeaters of one: a Loader cannot make a bound
                            // component in Qt 6.4.) A row of cards is made
                            // over the next frames, its visible cards with it:
                            // in one go it took longer than a frame.
                            Instantiator {
                                model: other.type !== "banner" && !other.tile && other.count > 0 ? 1 : 0
                                asynchronous: true
                                onObjectAdded: (index, object) => object.parent = other
                                delegate: Component {
                                    PosterRow {
                                        width: other.width
                                        rowId: other.rowId
                                        title: other.title
                                        imageStyle: other.imageStyle
                                        items: other.items
                                        controller: page.controller
                                    }
                                }
                            }
                            Repeater {
                                model: other.tile ? 1 : 0
                                delegate: Component {
                                    CatalogTile {
                                        width: other.width
                                        rowId: other.rowId
                                        title: other.title
                                        controller: page.controller
                                    }
                                }
                            }
                            Repeater {
                                model: other.type === "banner" ? 1 : 0
                                delegate: Component {
                                    Banner {
                                        width: other.width
                                        rowId: other.rowId
                                        title: other.title
                                        bannerImage: other.bannerImage
                                        catalogId: other.catalogId
                                        items: other.items
                                        controller: page.controller
                                    }
                                }
                            }
                        }
                    }
                }
            }
            Item {
                width: content.width
                height: page.controller.revealing ? 48 : 0
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 28
                    height: 28
                    visible: page.controller.revealing
                    running: visible
                }
            }
        }
    }

    // The pull-to-refresh indicator, in the repository's accent.
    Rectangle {
        anchors.horizontalCenter: parent.horizontalCenter
        y: page.controller.refreshing ? 76 : Math.min(96, -list.contentY) - 20
        visible: list.visible && (list.contentY < -8 || page.controller.refreshing)
        width: 40
        height: 40
        radius: 20
        color: Theme.rowSurface
        BusyIndicator {
            objectName: "homeRefreshSpinner"
            anchors.fill: parent
            anchors.margins: 6
            running: page.controller.refreshing
            Material.accent: page.controller.accent
        }
    }
}
