pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import ZebNimo

// The settings tab: the enable switch, the repository's own fields and the uninstall.
Rectangle {
    id: page
    required property RepoConfigController controller
    objectName: "repoConfigPage"
    color: Theme.background
    Material.theme: Material.Dark
    Material.accent: Theme.accent

    component Card: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 32
        radius: 12
        color: Theme.panel
        ColumnLayout {
            id: inner
            x: 16
            y: 16
            width: parent.width - 32
            spacing: 12
        }
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: Math.min(scroll.width - 48, 760)
            spacing: 16

            AppText {
                text: page.controller.heading
                size: 22
                font.bold: true
            }
            Card {
                RowLayout {
                    Layout.fillWidth: true
                    AppText { text: "Repositorio activado"; Layout.fillWidth: true }
                    Switch {
                        objectName: "repoEnabledSwitch"
                        checked: page.controller.repoEnabled
                        onToggled: page.controller.setRepoEnabled(checked)
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    AppText { text: "Versión"; Layout.fillWidth: true; color: Theme.textSecondary }
                    AppText { text: page.controller.version }
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: page.controller.author.length > 0
                    AppText { text: "Autor"; Layout.fillWidth: true; color: Theme.textSecondary }
                    AppText { text: page.controller.author }
                }
            }

            AppText {
                visible: page.controller.hasFields
                text: "Configuración del repositorio"
                size: 17
                font.bold: true
            }
            Card {
                visible: !page.controller.hasFields
                AppText {
                    objectName: "repoConfigNoFields"
                    text: "Este repositorio no define campos de configuración."
                    color: Theme.textSecondary
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Card {
                visible: page.controller.hasFields
                Repeater {
                    model: page.controller.rows
                    delegate: Column {
                        id: field
                        required property int index
                        required property string label
                        required property string description
                        required property string kind
                        required property string placeholder
                        required property string value
                        required property bool checked
                        required property var options
                        required property int selectedIndex
                        objectName: "configRow_" + index
                        Layout.fillWidth: true
                        spacing: 6
                        Rectangle {
                            visible: field.index > 0
                            width: field.width
                            height: 1
                            color: Theme.field
                        }
                        Item {
                            width: field.width
                            height: Math.max(texts.implicitHeight, toggle.visible ? toggle.implicitHeight : 0)
                            Column {
                                id: texts
                                anchors.left: parent.left
                                anchors.right: toggle.visible ? toggle.left : parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 2
                                AppText {
                                    width: parent.width
                                    text: field.label
                                    font.bold: true
                                    wrapMode: Text.Wrap
                                }
                                AppText {
                                    width: parent.width
                                    visible: field.description.length > 0 && field.kind !== "multi"
                                    text: field.description
                                    size: 12.5
                                    color: Theme.textMuted
                                    wrapMode: Text.Wrap
                                }
                            }
                            Switch {
                                id: toggle
                                objectName: "configSwitch_" + field.index
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                visible: field.kind === "bool"
                                checked: field.checked
                                onToggled: page.controller.setChecked(field.index, checked)
                            }
                        }
                        Rectangle {
                            visible: field.kind === "text" || field.kind === "password"
                                     || field.kind === "number" || field.kind === "color"
                            width: field.width
                            height: 44
                            radius: 8
                            color: Theme.dialog
                            TextInput {
                                id: input
                                objectName: "configText_" + field.index
                                anchors.fill: parent
                                anchors.leftMargin: 12
                                anchors.rightMargin: 12
                                verticalAlignment: TextInput.AlignVCenter
                                clip: true
                                text: field.value
                                color: Theme.text
                                selectionColor: Theme.accent
                                font.pixelSize: Theme.px(14)
                                echoMode: field.kind === "password" ? TextInput.Password : TextInput.Normal
                                passwordCharacter: "•"
                                inputMethodHints: field.kind === "number" ? Qt.ImhFormattedNumbersOnly
                                                                          : Qt.ImhNone
                                onTextEdited: page.controller.setText(field.index, text)
                            }
                            AppText {
                                anchors.left: parent.left
                                anchors.leftMargin: 12
                                anchors.verticalCenter: parent.verticalCenter
                                visible: input.text.length === 0
                                text: field.placeholder
                                color: Theme.textFaint
                            }
                        }
                        AppComboBox {
                            objectName: "configSelect_" + field.index
                            visible: field.kind === "select"
                            width: field.width
                            model: field.options
                            textRole: "label"
                            currentIndex: field.selectedIndex
                            displayText: currentIndex >= 0 ? currentText : ""
                            onActivated: (i) => page.controller.choose(field.index, i)
                        }
                        Flow {
                            visible: field.kind === "multi"
                            width: field.width
                            spacing: 8
                            Repeater {
                                model: field.kind === "multi" ? field.options : []
                                delegate: AppButton {
                                    id: chip
                                    required property int index
                                    required property var modelData
                                    objectName: "configChip_" + field.index + "_" + index
                                    kind: chip.modelData.selected ? AppButton.Filled : AppButton.Outlined
                                    text: (chip.modelData.selected ? "✓ " : "") + chip.modelData.label
                                    textSize: 13
                                    onClicked: page.controller.toggleOption(field.index, chip.index)
                                }
                            }
                        }
                    }
                }
                AppButton {
                    objectName: "repoConfigSave"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    text: page.controller.saving ? "" : "Guardar configuración"
                    enabled: !page.controller.saving
                    onClicked: page.controller.save()
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 24
                        height: 24
                        visible: page.controller.saving
                        running: visible
                    }
                }
            }

            Rectangle {
                objectName: "repoUninstall"
                Layout.fillWidth: true
                implicitHeight: 52
                radius: 12
                color: uninstallHover.hovered ? Qt.tint(Theme.panel, Theme.hoverLight) : Theme.panel
                AppText {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    text: "🗑  Desinstalar repositorio"
                    color: Theme.danger
                    font.weight: Font.DemiBold
                }
                HoverHandler { id: uninstallHover; cursorShape: Qt.PointingHandCursor }
                TapHandler { onTapped: page.controller.askUninstall() }
            }
        }
    }

    AppDialog {
        id: confirm
        objectName: "repoUninstallDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "Desinstalar"
        width: 420
        visible: page.controller.confirmingUninstall
        onClosed: page.controller.answerUninstall(false)
        contentItem: AppText {
            text: page.controller.uninstallText
            wrapMode: Text.Wrap
            color: Theme.textSecondary
        }
        footer: Row {
            layoutDirection: Qt.RightToLeft
            padding: 12
            spacing: 8
            AppButton {
                objectName: "repoUninstallConfirm"
                text: "Desinstalar"
                tint: Theme.danger
                onClicked: page.controller.answerUninstall(true)
            }
            AppButton {
                objectName: "repoUninstallCancel"
                text: "Cancelar"
                kind: AppButton.Flat
                onClicked: page.controller.answerUninstall(false)
            }
        }
    }

    Rectangle {
        objectName: "repoConfigNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: noticeText.implicitWidth + 32
        height: 40
        radius: 8
        visible: page.controller.noticeText.length > 0
        color: page.controller.noticeIsError ? Theme.danger : Theme.accent
        TapHandler { gesturePolicy: TapHandler.ReleaseWithinBounds }
        AppText {
            id: noticeText
            anchors.centerIn: parent
            text: page.controller.noticeText
        }
    }
}
