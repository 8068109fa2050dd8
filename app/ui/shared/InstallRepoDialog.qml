import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import ZebNimo

// What a repository declares, before it is installed. Only "Instalar" answers yes.
Dialog {
    id: dialog
    required property InstallRepoDialogController controller
    objectName: "installRepoDialog"
    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    background: Rectangle { color: "#1A222D"; radius: 16 }
    onClosed: controller.answer(false)

    component LetterBox: Rectangle {
        property string letter
        property color tint
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.25)
        Text {
            anchors.centerIn: parent
            text: parent.letter
            color: parent.tint
            font.pixelSize: 20
            font.bold: true
            textFormat: Text.PlainText
        }
    }

    header: RowLayout {
        spacing: 12
        Item { Layout.preferredWidth: 8 }
        Rectangle {
            objectName: "installRepoIcon"
            Layout.topMargin: 20
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            radius: 10
            clip: true
            color: "transparent"
            Image {
                id: icon
                anchors.fill: parent
                source: dialog.controller.iconUrl
                fillMode: Image.PreserveAspectCrop
                visible: status === Image.Ready
            }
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
            Text {
                objectName: "installRepoTitle"
                text: "Instalar " + dialog.controller.titleName
                color: "white"
                font.pixelSize: 16
                textFormat: Text.PlainText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                text: "Confirma permisos y capacidades"
                color: Qt.rgba(1, 1, 1, 0.55)
                font.pixelSize: 12
            }
        }
    }

    contentItem: Flickable {
        implicitWidth: 420
        implicitHeight: Math.min(360, column.implicitHeight)
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        ColumnLayout {
            id: column
            width: 420
            spacing: 6
            Repeater {
                model: dialog.controller.facts
                delegate: Item {
                    required property string modelData
                    Layout.fillWidth: true
                    implicitHeight: modelData.length === 0 ? 8 : line.implicitHeight
                    Rectangle {
                        visible: modelData.length > 0
                        width: 6; height: 6; radius: 3
                        y: 7
                        color: dialog.controller.accent
                    }
                    Text {
                        id: line
                        visible: modelData.length > 0
                        x: 14
                        width: parent.width - 14
                        text: modelData
                        color: Qt.rgba(1, 1, 1, 0.7)
                        font.pixelSize: 13
                        lineHeight: 1.35
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                    }
                }
            }
            Text {
                visible: !dialog.controller.hasContract
                Layout.fillWidth: true
                text: "Este repo no publica contract.json. Se instalará con la información del manifest."
                color: Qt.rgba(1, 1, 1, 0.4)
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "installRepoCancel"
            text: "Cancelar"
            flat: true
            Material.foreground: Qt.rgba(1, 1, 1, 0.54)
            onClicked: { dialog.controller.answer(false); dialog.close() }
        }
        Button {
            objectName: "installRepoConfirm"
            text: "Instalar"
            highlighted: true
            Material.accent: dialog.controller.accent
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            onClicked: { dialog.controller.answer(true); dialog.close() }
        }
    }
}
