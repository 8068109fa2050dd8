pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The discover tab: the addon's filters as chips, its results as a paged
// grid, and a bottom sheet to pick one filter's option.
Rectangle {
    id: page
    required property DiscoverController controller
    objectName: "discoverPage"
    color: Theme.background

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        y: 16
        height: Math.max(chips.implicitHeight, refresh.implicitHeight)
        Flow {
            id: chips
            anchors.left: parent.left
            anchors.right: refresh.left
            anchors.rightMargin: 12
            spacing: 10
            Repeater {
                model: page.controller.filters
                delegate: AppButton {
                    id: chip
                    required property int index
                    required property string selectedLabel
                    objectName: "discoverChip_" + index
                    kind: AppButton.Outlined
                    text: "≡  " + selectedLabel
                    textSize: 13
                    enabled: page.controller.controlsEnabled
                    onClicked: page.controller.pickFilter(chip.index)
                }
            }
        }
        AppButton {
            id: refresh
            objectName: "discoverRefresh"
            anchors.right: parent.right
            kind: AppButton.Flat
            text: "⟳"
            textSize: 18
            enabled: page.controller.controlsEnabled
            AppToolTip { text: "Actualizar"; shown: refresh.hovered }
            onClicked: page.controller.refreshAll()
        }
    }

    Rectangle {
        id: progress
        objectName: "discoverProgress"
        anchors.top: header.bottom
        anchors.topMargin: 8
        width: parent.width
        height: 2
        color: Theme.accent
        visible: page.controller.loading
    }

    Item {
        id: body
        anchors.top: progress.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        BusyIndicator {
            anchors.centerIn: parent
            visible: page.controller.loading && page.controller.count === 0
            running: visible
        }
        Column {
            anchors.centerIn: parent
            width: parent.width - 80
            spacing: 12
            visible: page.controller.bodyText.length > 0
            AppText {
                objectName: "discoverBodyText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.controller.bodyText
                color: Theme.textSecondary
            }
            AppButton {
                objectName: "discoverRetry"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Reintentar"
                enabled: !page.controller.pageBusy
                onClicked: page.controller.retry()
            }
        }
        PosterGrid {
            objectName: "discoverGrid"
            anchors.fill: parent
            anchors.margins: 24
            anchors.rightMargin: 24 - 16
            controller: page.controller
            visible: page.controller.count > 0
            onPulledDown: page.controller.refreshAll()
        }
    }

    // The option picker of one chip.
    Popup {
        id: sheet
        objectName: "discoverSheet"
        parent: Overlay.overlay
        modal: true
        width: parent ? parent.width : 0
        height: Math.min(sheetColumn.implicitHeight + 24, (parent ? parent.height : 0) * 0.7)
        x: 0
        y: parent ? parent.height - height : 0
        padding: 0
        background: Rectangle { color: Theme.dialog; radius: Theme.dialogRadius }
        onClosed: page.controller.choosePicked(-1)
        Flickable {
            anchors.fill: parent
            clip: true
            contentHeight: sheetColumn.implicitHeight
            Column {
                id: sheetColumn
                width: parent.width
                topPadding: 12
                AppText {
                    x: 24
                    height: 48
                    verticalAlignment: Text.AlignVCenter
                    text: page.controller.pickerTitle
                    size: 16
                    font.bold: true
                }
                Repeater {
                    model: page.controller.pickerOptions
                    delegate: Item {
                        id: option
                        required property int index
                        required property var modelData
                        objectName: "discoverOption_" + index
                        width: sheetColumn.width
                        height: 48
                        AppText {
                            x: 24
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 96
                            elide: Text.ElideRight
                            text: option.modelData.label
                            color: option.modelData.selected ? Theme.accent : Theme.text
                        }
                        AppText {
                            anchors.right: parent.right
                            anchors.rightMargin: 24
                            anchors.verticalCenter: parent.verticalCenter
                            visible: option.modelData.selected
                            text: "✓"
                            color: Theme.accent
                        }
                        TapHandler { onTapped: page.controller.choosePicked(option.index) }
                    }
                }
            }
        }
    }
    Connections {
        target: page.controller
        function onPickerChanged() {
            if (page.controller.pickerFilter >= 0)
                sheet.open()
            else
                sheet.close()
        }
    }
}
