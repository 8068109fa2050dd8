import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// "Crear sala Party": the user's party name, the room's title and whether
// anyone may join. Only "Crear sala" creates.
AppDialog {
    id: dialog
    required property CreatePartyDialogController controller
    objectName: "createPartyDialog"
    Material.theme: Material.Dark
    Material.accent: Theme.accent
    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: 440
    padding: 20
    onClosed: controller.answer(false)

    header: AppText {
        objectName: "createPartyTitle"
        leftPadding: 20
        topPadding: 20
        text: "Crear sala Party"
        size: 18
        font.bold: true
    }

    contentItem: Fields { controller: dialog.controller }

    // The two fields and the switch.
    component Fields: Column {
        id: fields
        required property CreatePartyDialogController controller
        spacing: 12
        AppText { text: "Tu nombre de usuario"; size: 12.5; color: Theme.textSecondary }
        TextField {
            id: nameField
            objectName: "createPartyName"
            width: parent.width
            maximumLength: fields.controller.usernameLimit
            font.pixelSize: Theme.px(14)
            text: fields.controller.username
            onTextEdited: fields.controller.username = text
        }
        AppText {
            objectName: "createPartyNameCount"
            anchors.right: parent.right
            text: nameField.length + "/" + fields.controller.usernameLimit
            size: 11
            color: Theme.textFaint
        }
        AppText { text: "Título de la sala"; size: 12.5; color: Theme.textSecondary }
        TextField {
            id: titleField
            objectName: "createPartyRoomTitle"
            width: parent.width
            maximumLength: fields.controller.titleLimit
            font.pixelSize: Theme.px(14)
            text: fields.controller.roomTitle
            onTextEdited: fields.controller.roomTitle = text
        }
        AppText {
            objectName: "createPartyTitleCount"
            anchors.right: parent.right
            text: titleField.length + "/" + fields.controller.titleLimit
            size: 11
            color: Theme.textFaint
        }
        Item {
            width: parent.width
            height: Math.max(publicSwitch.implicitHeight, publicText.implicitHeight)
            Column {
                id: publicText
                width: parent.width - publicSwitch.width - 8
                spacing: 2
                AppText { text: "Sala pública"; font.weight: Font.DemiBold }
                AppText {
                    objectName: "createPartyPublicHint"
                    width: parent.width
                    text: fields.controller.publicHint
                    size: 12
                    wrapMode: Text.Wrap
                    color: Theme.textMuted
                }
            }
            Switch {
                id: publicSwitch
                objectName: "createPartyPublic"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                checked: fields.controller.isPublic
                onToggled: fields.controller.isPublic = checked
            }
        }
    }

    footer: Row {
        layoutDirection: Qt.RightToLeft
        padding: 12
        spacing: 8
        AppButton {
            objectName: "createPartyConfirm"
            text: "Crear sala"
            onClicked: dialog.controller.answer(true)
        }
        AppButton {
            objectName: "createPartyCancel"
            text: "Cancelar"
            kind: AppButton.Flat
            onClicked: dialog.controller.answer(false)
        }
    }
}
