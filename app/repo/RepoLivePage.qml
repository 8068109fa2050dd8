pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The live TV tab: categories, the category's channels, and the preview of
// the selected channel with its favourite and full-screen buttons.
Rectangle {
    id: page
    required property RepoLiveController controller
    objectName: "repoLivePage"
    color: controller.background

    // A channel's picture: a web image, else its initials on a dark panel.
    component Thumb: RoundedPicture {
        id: thumb
        property string initials
        property real initialsSize: 13
        radius: 6
        AppText {
            anchors.centerIn: parent
            visible: thumb.status !== Image.Ready
            text: thumb.initials
            size: thumb.initialsSize
            font.weight: Font.Bold
            color: Theme.textSecondary
        }
    }

    BusyIndicator {
        objectName: "liveLoading"
        anchors.centerIn: parent
        visible: page.controller.loading
        running: visible
    }

    Column {
        anchors.centerIn: parent
        spacing: 14
        visible: !page.controller.loading && page.controller.errorText.length > 0
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: page.controller.errorText
            color: Theme.textSecondary
            size: 15
        }
        AppButton {
            objectName: "liveRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Reintentar"
            onClicked: page.controller.load(true)
        }
    }

    Row {
        id: columns
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16
        visible: !page.controller.loading && page.controller.errorText.length === 0

        Column {
            width: 200
            height: parent.height
            spacing: 10
            AppText {
                text: "Categorías"
                size: 16
                font.weight: Font.Bold
            }
            ListView {
                objectName: "liveCategories"
                width: parent.width
                height: parent.height - 36
                clip: true
                spacing: 4
                model: page.controller.categories
                delegate: Rectangle {
                    id: cat
                    required property int index
                    required property string title
                    readonly property bool current: index === page.controller.categoryIndex
                    objectName: "liveCategory_" + index
                    width: ListView.view.width
                    height: catText.implicitHeight + 20
                    radius: 8
                    color: current ? page.controller.accent
                                   : (catHover.hovered ? Theme.hoverLight : "transparent")
                    AppText {
                        id: catText
                        anchors.verticalCenter: parent.verticalCenter
                        x: 12
                        width: parent.width - 24
                        text: cat.title
                        size: 13.5
                        color: cat.current ? Theme.text : Theme.textSecondary
                        font.weight: cat.current ? Font.Bold : Font.Normal
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    HoverHandler { id: catHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: page.controller.selectCategory(cat.index) }
                }
            }
        }

        Column {
            width: 300
            height: parent.height
            spacing: 10
            AppText {
                objectName: "liveChannelsHeading"
                text: page.controller.channelsHeading
                size: 16
                font.weight: Font.Bold
            }
            Item {
                width: parent.width
                height: parent.height - 36
                BusyIndicator {
                    anchors.centerIn: parent
                    width: 32
                    height: 32
                    visible: channelList.count === 0 && page.controller.channelsLoading
                    running: visible
                }
                AppText {
                    anchors.centerIn: parent
                    visible: channelList.count === 0 && !page.controller.channelsLoading
                    text: "Sin canales"
                    color: Theme.textMuted
                }
                ListView {
                    id: channelList
                    objectName: "liveChannels"
                    anchors.fill: parent
                    clip: true
                    spacing: 4
                    visible: count > 0
                    model: page.controller.channels
                    onContentYChanged: page.controller.onChannelScroll(contentY - originY,
                                                                       Math.max(0, contentHeight - height))
                    // The next page's spinner over the list's bottom edge: a
                    // view's footer is made again at every page in Qt 6.4, and warns.
                    BusyIndicator {
                        parent: channelList
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 8
                        width: 28
                        height: 28
                        visible: page.controller.channelsLoading
                        running: visible
                    }
                    delegate: Rectangle {
                        id: row
                        required property int index
                        required property string title
                        required property string logo
                        required property string poster
                        readonly property bool current: index === page.controller.channelIndex
                        objectName: "liveChannel_" + index
                        width: ListView.view.width
                        height: 52
                        radius: 8
                        color: current ? page.controller.accent
                                       : (rowHover.hovered ? Theme.hoverLight : "transparent")
                        Thumb {
                            id: rowThumb
                            x: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: 56
                            height: 36
                            source: page.controller.thumbUrl(row.logo.length > 0 ? row.logo : row.poster)
                            initials: page.controller.initials(row.title)
                        }
                        AppText {
                            anchors.left: rowThumb.right
                            anchors.leftMargin: 10
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.title
                            size: 13.5
                            color: row.current ? Theme.text : Theme.textSecondary
                            font.weight: row.current ? Font.Bold : Font.Normal
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                        HoverHandler { id: rowHover; cursorShape: Qt.PointingHandCursor }
                        TapHandler {
                            onTapped: page.controller.selectChannel(row.index)
                            onDoubleTapped: page.controller.openFull()
                        }
                    }
                }
            }
        }

        Column {
            width: parent.width - 200 - 300 - 2 * parent.spacing
            height: parent.height
            spacing: 14

            Rectangle {
                id: pane
                objectName: "livePreviewPane"
                width: parent.width
                height: Math.min(parent.height - 70, width * 9 / 16)
                radius: 12
                color: Theme.videoBackdrop
                clip: true

                AppText {
                    anchors.centerIn: parent
                    visible: !page.controller.hasSelection
                    text: "Selecciona un canal"
                    color: Theme.textMuted
                    size: 15
                }
                Thumb {
                    anchors.fill: parent
                    visible: page.controller.hasSelection && !page.controller.preview
                    radius: 0
                    source: page.controller.thumbUrl(page.controller.selectedPicture)
                    initials: page.controller.initials(page.controller.selectedTitle)
                    initialsSize: 40
                }
                VideoSurface {
                    objectName: "livePreviewSurface"
                    anchors.fill: parent
                    visible: page.controller.hasSelection && page.controller.preview !== null
                    engine: page.controller.preview
                    fillColor: Theme.videoBackdrop
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: page.controller.hasSelection && page.controller.previewLoading
                    running: visible
                }
                AppText {
                    objectName: "livePreviewError"
                    anchors.centerIn: parent
                    width: parent.width - 40
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    visible: page.controller.hasSelection && !page.controller.previewLoading
                             && page.controller.previewError.length > 0
                    text: page.controller.previewError
                    color: Theme.danger
                    size: 15
                }
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 56
                    visible: page.controller.hasSelection
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: "transparent" }
                        GradientStop { position: 1.0; color: Theme.shadeBottom }
                    }
                    Row {
                        anchors.left: parent.left
                        anchors.leftMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        AppText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: page.controller.selectedTitle
                            size: 16
                            font.weight: Font.Bold
                            elide: Text.ElideRight
                            width: Math.min(implicitWidth, pane.width - 220)
                        }
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: live.implicitWidth + 14
                            height: 22
                            radius: 4
                            color: page.controller.accent
                            AppText {
                                id: live
                                anchors.centerIn: parent
                                text: "EN VIVO"
                                size: 11
                                font.weight: Font.Bold
                            }
                        }
                    }
                    AppText {
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        text: page.controller.positionText
                        size: 13
                        color: Theme.textSecondary
                    }
                }
                TapHandler { onTapped: page.controller.openFull() }
            }

            Row {
                spacing: 12
                AppButton {
                    objectName: "liveFavButton"
                    kind: page.controller.favorite ? AppButton.Filled : AppButton.Outlined
                    tint: page.controller.accent
                    text: page.controller.favorite ? "♥  En favoritos" : "♡  Favorito"
                    onClicked: page.controller.toggleFav()
                }
                AppButton {
                    objectName: "liveFullButton"
                    kind: AppButton.Outlined
                    text: "Pantalla completa"
                    onClicked: page.controller.openFull()
                }
            }
        }
    }
}
