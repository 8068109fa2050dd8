pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// One catalogue as a grid of posters, the next page asked for near the end.
Rectangle {
    id: page
    required property CatalogDetailController controller
    objectName: "catalogDetailPage"
    color: Theme.background

    Item {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        height: 56
        AppButton {
            id: back
            objectName: "catalogBack"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            kind: AppButton.Flat
            text: "←"
            textSize: 18
            onClicked: AppNavigator.back()
        }
        AppText {
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: page.controller.title
            size: 18
            font.bold: true
            elide: Text.ElideRight
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: page.controller.loading && page.controller.errorText.length === 0
        running: visible
    }
    AppText {
        objectName: "catalogError"
        anchors.centerIn: parent
        width: parent.width - 80
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        visible: page.controller.errorText.length > 0
        text: page.controller.errorText
    }
    AppText {
        objectName: "catalogEmpty"
        anchors.centerIn: parent
        visible: !page.controller.loading && page.controller.errorText.length === 0
                 && page.controller.count === 0
        text: "Sin contenido"
    }

    GridView {
        id: grid
        objectName: "catalogGrid"
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 24
        anchors.topMargin: 24
        anchors.bottomMargin: 24
        // Each cell carries the 16 px gap at its right; the last gap sits in the margin.
        anchors.rightMargin: 24 - 16
        visible: !page.controller.loading && page.controller.errorText.length === 0
                 && page.controller.count > 0
        clip: true
        readonly property int columns: Math.max(1, Math.ceil(width / (180 + 16)))
        readonly property real tileWidth: cellWidth - 16
        cellWidth: width / columns
        cellHeight: tileWidth / 0.58 + 16
        model: page.controller.items
        delegate: Item {
            id: tile
            required property int index
            required property string title
            required property string poster
            width: grid.tileWidth
            height: grid.tileWidth / 0.58
            RoundedPicture {
                id: pic
                width: parent.width
                height: parent.height - 44
                radius: 10
                color: Theme.panel
                source: tile.poster
                fillMode: Image.PreserveAspectCrop
            }
            AppText {
                anchors.top: pic.bottom
                anchors.topMargin: 6
                width: parent.width
                text: tile.title
                size: 12.5
                font.weight: Font.DemiBold
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
            TapHandler { onTapped: page.controller.openItem(tile.index) }
        }
        // The next page's spinner over the grid's bottom edge (see PosterGrid).
        BusyIndicator {
            parent: grid
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 12
            visible: page.controller.loadingMore
            running: visible
        }
        onContentYChanged: page.controller.onScroll(contentY - originY,
                                                    Math.max(0, contentHeight - height))
    }
}
