pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The search tab: one query to every installed repository, a row of results
// for each as its answer arrives.
Item {
    id: page
    objectName: "launcherSearchPage"
    property LauncherController launcher
    property LauncherSearchController controller: LauncherSearchController {
        services: Services
    }

    TextField {
        id: field
        objectName: "searchField"
        x: 28
        y: 20
        width: parent.width - 56
        leftPadding: 40
        rightPadding: 40
        placeholderText: "Buscar en todos los repositorios…"
        font.pixelSize: Theme.px(14)
        onTextEdited: page.controller.textEdited(text)
        onAccepted: page.controller.submit(text)
        AppText {
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            text: "⚲"
            size: 16
            color: Theme.textMuted
        }
        AppButton {
            objectName: "searchClear"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: page.controller.lastQuery !== ""
            kind: AppButton.Flat
            text: "✕"
            onClicked: {
                field.text = ""
                page.controller.search("")
            }
        }
    }

    Item {
        id: body
        anchors.top: field.bottom
        anchors.topMargin: 12
        width: parent.width
        height: parent.height - field.height - 32

        BusyIndicator {
            anchors.centerIn: parent
            visible: page.controller.view === "spinner"
            running: visible
        }
        AppText {
            objectName: "searchHint"
            anchors.centerIn: parent
            visible: page.controller.view === "hint"
            text: "Escribe al menos 2 caracteres"
            color: Theme.textMuted
        }
        ListView {
            id: rows
            objectName: "searchRows"
            anchors.fill: parent
            visible: page.controller.view === "rows"
            clip: true
            spacing: 16
            model: page.controller.rows
            delegate: Column {
                id: row
                required property string repoId
                required property string name
                required property bool loading
                required property int count
                required property SearchItemModel items
                objectName: "searchRow_" + repoId
                width: rows.width
                spacing: 8
                Row {
                    x: 28
                    spacing: 8
                    AppText { text: row.name; size: 15; font.bold: true }
                    BusyIndicator {
                        width: 13; height: 13
                        padding: 0  // the style's 6 px would leave it 1 px wide
                        anchors.verticalCenter: parent.verticalCenter
                        visible: row.loading
                        running: visible
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !row.loading
                        text: String(row.count)
                        size: 12.5
                        color: Theme.textMuted
                    }
                }
                Item {
                    width: parent.width
                    height: 200
                    visible: row.loading && row.count === 0
                    BusyIndicator { anchors.centerIn: parent; running: parent.visible }
                }
                HScroller {
                    width: parent.width
                    height: 200
                    visible: row.count > 0
                    padding: 28
                    itemWidth: 120
                    model: row.items
                    delegate: Item {
                        id: result
                        required property string contentId
                        required property string title
                        required property string poster
                        width: 120
                        height: 200
                        RoundedPicture {
                            id: pic
                            width: parent.width
                            height: parent.height - 40
                            radius: 8
                            color: Theme.panelDark
                            source: result.poster
                            fillMode: Image.PreserveAspectCrop
                        }
                        AppText {
                            anchors.top: pic.bottom
                            anchors.topMargin: 5
                            width: parent.width
                            text: result.title
                            size: 12
                            font.weight: Font.DemiBold
                            maximumLineCount: 2
                            wrapMode: Text.Wrap
                            elide: Text.ElideRight
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.controller.openResult(row.repoId, result.contentId)
                        }
                    }
                }
            }
        }
    }
}
