pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZebNimo

// "Actualización disponible": the new release, its notes and the package to
// download. A tap outside closes it; otherwise only its buttons do.
AppDialog {
    id: dialog
    required property UpdateModalController controller
    objectName: "updateModal"
    anchors.centerIn: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnPressOutside
    padding: 20
    onOpened: downloadButton.forceActiveFocus()
    onClosed: controller.dismiss()

    // A button that Enter, Space or Select presses while it has the focus.
    component TvFocusButton: Rectangle {
        id: button
        property string label
        property bool primary: false
        signal pressed()
        readonly property bool active: enabled
        implicitWidth: caption.implicitWidth + 32
        implicitHeight: 38
        radius: 10
        activeFocusOnTab: true
        color: !active ? Theme.fillSubtle
             : activeFocus ? Theme.focusFill
             : primary ? Theme.accent : Theme.chip
        border.width: active && activeFocus ? 2 : 0
        border.color: Theme.focusRing
        Behavior on color { ColorAnimation { duration: 120 } }
        AppText {
            id: caption
            anchors.centerIn: parent
            text: button.label
            font.bold: true
            color: !button.active ? Theme.textDisabled : button.activeFocus ? Theme.focusText : Theme.buttonText
        }
        MouseArea {
            anchors.fill: parent
            enabled: button.active
            onClicked: button.pressed()
        }
        Keys.onPressed: (event) => {
            if (button.active && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                  || event.key === Qt.Key_Space || event.key === Qt.Key_Select)) {
                event.accepted = true
                button.pressed()
            }
        }
    }

    component InfoLine: RowLayout {
        property string label
        property string value
        spacing: 0
        AppText { text: parent.label; color: Theme.textMuted; Layout.preferredWidth: 90 }
        AppText { text: parent.value; Layout.fillWidth: true }
    }

    component Badge: Rectangle {
        property string label
        implicitWidth: badgeText.implicitWidth + 16
        implicitHeight: badgeText.implicitHeight + 6
        radius: 6
        color: Theme.accentFill
        border.color: Theme.accent
        AppText { id: badgeText; anchors.centerIn: parent; text: parent.label; size: 12; font.bold: true }
    }

    header: RowLayout {
        spacing: 10
        Item { Layout.preferredWidth: 10 }
        AppText { text: "\u21BB"; size: 20; color: Theme.accent; Layout.topMargin: 18 }
        AppText {
            text: "Actualización disponible"
            size: 18
            font.bold: true
            Layout.topMargin: 18
        }
    }

    // Kept out of the deferred contentItem: it names its parts.
    component Content: Flickable {
        id: content
        required property UpdateModalController controller
        property real maxHeight: 600
        implicitWidth: 320
        implicitHeight: Math.min(column.implicitHeight, maxHeight)
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            width: 320
            spacing: 8
            AppText {
                text: content.controller.message
                color: Theme.textSecondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            InfoLine { label: "Instalada"; value: content.controller.installedText }
            InfoLine { label: "Nueva"; value: content.controller.newText }
            Badge { visible: content.controller.versionBadge; label: "Cambio de versión" }
            Badge { visible: content.controller.patchBadge; label: "Nuevo parche" }
            AppText {
                visible: content.controller.notes.length > 0
                text: "Novedades"
                size: 13
                font.bold: true
                Layout.topMargin: 6
            }
            Repeater {
                model: content.controller.notes
                delegate: RowLayout {
                    id: note
                    required property string modelData
                    Layout.fillWidth: true
                    spacing: 0
                    AppText { text: "•  "; color: Theme.accent; Layout.alignment: Qt.AlignTop }
                    AppText { text: note.modelData; wrapMode: Text.Wrap; Layout.fillWidth: true }
                }
            }
            AppText {
                text: "Elige la versión del APK"
                size: 13
                font.bold: true
                Layout.topMargin: 6
            }
            AppText {
                visible: content.controller.packages.length === 0
                text: "No hay paquetes disponibles"
                color: Theme.textMuted
            }
            Repeater {
                model: content.controller.packages
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    required property int index
                    readonly property bool selected: row.modelData.id === content.controller.selectedId
                    objectName: "updatePackage" + row.index
                    Layout.fillWidth: true
                    implicitHeight: 40
                    radius: 8
                    color: selected ? Theme.accentSelection : "transparent"
                    border.color: selected ? Theme.accent : Theme.outline
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        spacing: 10
                        Rectangle {
                            width: 16; height: 16; radius: 8
                            color: "transparent"
                            border.width: 2
                            border.color: row.selected ? Theme.accent : Theme.textMuted
                            Rectangle {
                                anchors.centerIn: parent
                                width: 8; height: 8; radius: 4
                                visible: row.selected
                                color: Theme.accent
                            }
                        }
                        AppText {
                            text: row.modelData.label
                            font.bold: row.selected
                            Layout.fillWidth: true
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: content.controller.select(row.modelData.id)
                    }
                }
            }
        }
    }

    contentItem: Content {
        controller: dialog.controller
        maxHeight: (dialog.parent ? dialog.parent.height : 800) - 200
    }

    footer: RowLayout {
        spacing: 10
        Item { Layout.fillWidth: true }
        TvFocusButton {
            objectName: "updateLater"
            label: "Más tarde"
            Layout.bottomMargin: 14
            onPressed: { dialog.controller.later(); dialog.close() }
        }
        TvFocusButton {
            id: downloadButton
            objectName: "updateDownload"
            label: "Descargar"
            primary: true
            focus: true
            enabled: dialog.controller.canDownload
            Layout.rightMargin: 16
            Layout.bottomMargin: 14
            onPressed: { dialog.controller.download(); dialog.close() }
        }
    }
}
