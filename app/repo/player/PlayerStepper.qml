import QtQuick
import ZebNimo

// A label, a minus button, the value and a plus button.
Item {
    id: stepper
    property string label
    property string valueText
    signal minus()
    signal plus()

    width: parent ? parent.width : 300
    height: 44

    component StepButton: FocusScope {
        id: b
        property string icon
        property bool hovered: false
        signal tapped()
        width: 34
        height: 34
        activeFocusOnTab: true
        Keys.onReturnPressed: b.tapped()
        Keys.onEnterPressed: b.tapped()
        Keys.onSpacePressed: b.tapped()
        Rectangle {
            anchors.fill: parent
            radius: 17
            color: b.activeFocus ? Theme.fillFocus : b.hovered ? Theme.glass : Theme.field
        }
        PlayerIcon { anchors.centerIn: parent; name: b.icon; size: 18 }
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onEntered: b.hovered = true
            onExited: b.hovered = false
            onClicked: b.tapped()
        }
    }

    AppText {
        anchors.left: parent.left
        anchors.right: minusBtn.left
        anchors.verticalCenter: parent.verticalCenter
        text: stepper.label
        size: 13.5
        elide: Text.ElideRight
        color: Theme.textSecondary
    }
    StepButton {
        id: minusBtn
        objectName: "stepMinus"
        icon: "remove"
        anchors.right: value.left
        anchors.verticalCenter: parent.verticalCenter
        onTapped: stepper.minus()
    }
    AppText {
        id: value
        width: 66
        anchors.right: plusBtn.left
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignHCenter
        text: stepper.valueText
        font.bold: true
    }
    StepButton {
        id: plusBtn
        objectName: "stepPlus"
        icon: "add"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        onTapped: stepper.plus()
    }
}
