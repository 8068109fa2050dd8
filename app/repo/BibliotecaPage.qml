pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The library tab: "Continuar viendo" and "Favoritos" side by side, one shown.
Rectangle {
    id: page
    required property BibliotecaController controller
    objectName: "bibliotecaPage"
    color: Theme.background

    component EntryList: Item {
        id: list
        required property var entries
        required property string emptyText
        required property bool favorites
        AppText {
            anchors.centerIn: parent
            visible: list.entries.count === 0
            text: list.emptyText
            color: Theme.textMuted
        }
        ListView {
            anchors.fill: parent
            anchors.margins: 24
            spacing: 10
            clip: true
            model: list.entries
            delegate: Rectangle {
                id: row
                required property int index
                required property string title
                required property string poster
                objectName: (list.favorites ? "favoriteRow_" : "watchingRow_") + index
                width: ListView.view.width
                height: 78 + 20
                radius: 12
                color: tap.pressed ? Qt.tint(Theme.panel, Theme.ripple)
                                   : hover.hovered ? Qt.tint(Theme.panel, Theme.hoverLight) : Theme.panel
                RoundedPicture {
                    id: thumb
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 52
                    height: 78
                    radius: 8
                    color: Theme.dialog
                    source: row.poster
                    sourceSize.width: 104
                    fillMode: Image.PreserveAspectCrop
                }
                AppText {
                    anchors.left: thumb.right
                    anchors.leftMargin: 14
                    anchors.right: parent.right
                    anchors.rightMargin: 14
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.title
                    size: 15
                    font.weight: Font.DemiBold
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                }
                HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
                TapHandler {
                    id: tap
                    onTapped: list.favorites ? page.controller.openFavorite(row.index)
                                             : page.controller.openWatching(row.index)
                }
            }
        }
    }

    Row {
        id: tabs
        x: 24
        height: 48
        spacing: 24
        Repeater {
            model: ["Continuar viendo", "Favoritos"]
            delegate: Item {
                id: tab
                required property int index
                required property string modelData
                objectName: "bibliotecaTab_" + index
                width: label.implicitWidth
                height: tabs.height
                AppText {
                    id: label
                    anchors.centerIn: parent
                    text: tab.modelData
                    size: 14.5
                    font.weight: Font.DemiBold
                    color: page.controller.tab === tab.index ? Theme.text : Theme.textMuted
                }
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 2
                    color: Theme.accent
                    visible: page.controller.tab === tab.index
                }
                TapHandler { onTapped: page.controller.tab = tab.index }
            }
        }
    }

    SwipeView {
        id: pager
        objectName: "bibliotecaPager"
        anchors.top: tabs.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        currentIndex: page.controller.tab
        onCurrentIndexChanged: page.controller.tab = currentIndex
        EntryList {
            entries: page.controller.watching
            emptyText: "Nada en progreso"
            favorites: false
        }
        EntryList {
            entries: page.controller.favorites
            emptyText: "Sin favoritos"
            favorites: true
        }
    }
}
