pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZebNimo

// What a repository declares, before it is installed. Only "Instalar" answers yes.
AppDialog {
    id: dialog
    required property InstallRepoDialogController controller
    objectName: "installRepoDialog"
    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    color: Theme.installDialog
    onClosed: controller.answer(false)

    component LetterBox: Rectangle {
        property string letter
        property color tint
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.25)
        AppText {
            anchors.centerIn: parent
            text: parent.letter
            color: parent.tint
            size: 20
            font.bold: true
        }
    }

    // The fact lines, scrolling when longer than the dialog allows.
    component FactList: Flickable {
        id: facts
        required property InstallRepoDialogController controller
        implicitWidth: 420
        implicitHeight: Math.min(360, column.implicitHeight)
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { id: scrollBar }
        ColumnLayout {
            id: column
            // The scroll bar's lane stays free, so it never covers a line's end.
            width: facts.width - scrollBar.width - 4
            spacing: 6
            Repeater {
                model: facts.controller.facts
                delegate: Item {
                    id: fact
                    required property string modelData
                    Layout.fillWidth: true
                    implicitHeight: fact.modelData.length === 0 ? 8 : line.implicitHeight
                    Rectangle {
                        visible: fact.modelData.length > 0
                        width: 6; height: 6; radius: 3
                        y: 7
                        color: facts.controller.accent
                    }
                    AppText {
                        id: line
                        visible: fact.modelData.length > 0
                        x: 14
                        width: parent.width - 14
                        text: fact.modelData
                        color: Theme.textSecondary
                        size: 13
                        lineHeight: 1.35
                        wrapMode: Text.Wrap
                    }
                }
            }
            AppText {
                visible: !facts.controller.hasContract
                Layout.fillWidth: true
                text: "Este repo no publica contract.json. Se instalará con la información del manifest."
                color: Theme.textFaint
                size: 11
                wrapMode: Text.Wrap
            }
        }
    }

    header: RowLayout {
        spacing: 12
        Item { Layout.preferredWidth: 8 }
        RoundedPicture {
            id: icon
            objectName: "installRepoIcon"
            Layout.topMargin: 20
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            radius: 10
            color: "transparent"
            source: dialog.controller.iconUrl
            LetterBox {
                anchors.fill: parent
                radius: 10
                visible: icon.status !== Image.Ready
                letter: dialog.controller.letter
                tint: dialog.controller.accent
            }
        }
        ColumnLayout {
            Layout.topMargin: 20
            Layout.fillWidth: true
            spacing: 2
            AppText {
                objectName: "installRepoTitle"
                text: "Instalar " + dialog.controller.titleName
                size: 16
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            AppText {
                text: "Confirma permisos y capacidades"
                color: Theme.textMuted
                size: 12
            }
        }
    }

    contentItem: FactList { controller: dialog.controller }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        AppButton {
            objectName: "installRepoCancel"
            text: "Cancelar"
            kind: AppButton.Flat
            textColor: Theme.textStatus
            onClicked: { dialog.controller.answer(false); dialog.close() }
        }
        AppButton {
            objectName: "installRepoConfirm"
            text: "Instalar"
            tint: dialog.controller.accent
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: { dialog.controller.answer(true); dialog.close() }
        }
    }
}
