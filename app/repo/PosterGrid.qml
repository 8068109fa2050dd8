pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The poster grid of the search and discover tabs: tiles at most 180 px
// wide, 16 px apart, 0.58 as wide as high; the next page near the end.
GridView {
    id: grid
    required property PagedGridController controller
    // A drag down past the top, released.
    signal pulledDown()

    readonly property int columns: Math.max(1, Math.ceil(width / (180 + 16)))
    readonly property real tileWidth: cellWidth - 16
    clip: true
    cacheBuffer: 400
    cellWidth: width / columns
    cellHeight: tileWidth / 0.58 + 16
    model: controller.items
    delegate: Item {
        id: tile
        required property int index
        required property string title
        required property string poster
        objectName: "posterTile_" + index
        width: grid.tileWidth
        height: grid.tileWidth / 0.58
        RoundedPicture {
            id: pic
            width: parent.width
            height: parent.height - 44
            radius: 10
            color: Theme.panel
            source: tile.poster
            sourceSize.width: 360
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
        TapHandler { onTapped: grid.controller.openItem(tile.index) }
    }
    // The next page's spinner stands over the grid's bottom edge: a view's
    // footer is made again at every page in Qt 6.4, and warns each time.
    BusyIndicator {
        objectName: "posterGridMore"
        parent: grid
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        visible: grid.controller.loadingMore
        running: visible
    }
    onContentYChanged: controller.onScroll(contentY - originY, Math.max(0, contentHeight - height))
    onDragEnded: if (verticalOvershoot < -72) pulledDown()
}
