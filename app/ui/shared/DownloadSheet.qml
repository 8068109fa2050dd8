pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The download picker: it rises from the bottom over 72 % of the window; a
// tap outside or a drag down closes it.
Drawer {
    id: sheet
    required property DownloadPickerController controller
    objectName: "downloadSheet"
    edge: Qt.BottomEdge
    width: parent ? parent.width : 800
    height: (parent ? parent.height : 600) * 0.72
    modal: true
    background: Rectangle { color: Theme.dialog; radius: Theme.dialogRadius }
    onClosed: controller.close()
    // Once the download is queued it goes, no longer modal: a press while it
    // slides away is for the page beneath.
    Component.onCompleted: controller.closeRequested.connect(() => {
        sheet.dim = false
        sheet.modal = false
        sheet.close()
    })

    Column {
        id: head
        x: 20
        y: 16
        width: parent.width - 40
        spacing: 6
        Row {
            spacing: 8
            AppButton {
                objectName: "downloadSheetBack"
                visible: sheet.controller.step === 2
                kind: AppButton.Flat
                text: "←"
                onClicked: sheet.controller.back()
            }
            AppText {
                objectName: "downloadSheetHeading"
                anchors.verticalCenter: parent.verticalCenter
                text: sheet.controller.heading
                size: 18
                font.bold: true
            }
        }
        AppText {
            width: parent.width
            text: sheet.controller.titleLine
            elide: Text.ElideRight
            color: Theme.textSecondary
        }
        AppText {
            width: parent.width
            text: sheet.controller.repoLine
            size: 12
            elide: Text.ElideRight
            color: Theme.textMuted
        }
        Rectangle { width: parent.width; height: 1; color: Theme.divider }
    }

    Item {
        id: body
        anchors.top: head.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        width: parent.width

        BusyIndicator {
            anchors.centerIn: parent
            running: sheet.controller.loading
            visible: running
        }
        AppText {
            anchors.centerIn: parent
            visible: sheet.controller.error.length > 0
            text: sheet.controller.error
            color: Theme.danger
        }
        AppText {
            anchors.centerIn: parent
            visible: sheet.controller.empty
            text: "No hay servidores disponibles"
            color: Theme.textMuted
        }
        ListView {
            id: list
            objectName: "downloadSheetList"
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            visible: !sheet.controller.loading && sheet.controller.error.length === 0
            model: sheet.controller.rows
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: row
                required property int index
                required property string title
                required property string subtitle
                required property string trailing
                objectName: "downloadSheetRow_" + index
                width: ListView.view.width
                height: 60
                radius: 10
                color: rowArea.containsMouse ? Theme.hoverLight : "transparent"
                Column {
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - 70
                    AppText { width: parent.width; text: row.title; elide: Text.ElideRight; font.weight: Font.DemiBold }
                    AppText { width: parent.width; text: row.subtitle; size: 12; color: Theme.textMuted; elide: Text.ElideRight }
                }
                AppText {
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.trailing !== "spinner"
                    text: row.trailing === "chevron" ? "›" : "⇩"
                    size: 20
                    color: Theme.textSecondary
                }
                BusyIndicator {
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    width: 28
                    height: 28
                    running: row.trailing === "spinner"
                    visible: running
                }
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    enabled: row.trailing !== "spinner"
                    onClicked: sheet.controller.tapRow(row.index)
                }
            }
        }
    }
}
