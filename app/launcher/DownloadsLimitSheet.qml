import QtQuick
import QtQuick.Controls
import ZebNimo

// A limit sheet: title, text, minus / value / plus and a slider.
AppSheet {
    id: limitSheet
    property string heading
    property string text
    property string note
    property int value
    property int maximum
    signal chosen(int value)
    height: limitColumn.implicitHeight + 40
    Column {
        id: limitColumn
        x: 24
        y: 20
        width: parent.width - 48
        spacing: 12
        AppText { text: limitSheet.heading; size: 18; font.bold: true }
        AppText { width: parent.width; text: limitSheet.text; color: Theme.textSecondary; wrapMode: Text.Wrap }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 24
            AppButton {
                objectName: limitSheet.objectName + "Minus"
                kind: AppButton.Outlined
                text: "−"
                enabled: limitSheet.value > 1
                onClicked: limitSheet.chosen(limitSheet.value - 1)
            }
            AppText {
                objectName: limitSheet.objectName + "Value"
                anchors.verticalCenter: parent.verticalCenter
                text: String(limitSheet.value)
                size: 32
                font.bold: true
            }
            AppButton {
                objectName: limitSheet.objectName + "Plus"
                kind: AppButton.Outlined
                text: "+"
                enabled: limitSheet.value < limitSheet.maximum
                onClicked: limitSheet.chosen(limitSheet.value + 1)
            }
        }
        Slider {
            width: parent.width
            from: 1
            to: limitSheet.maximum
            stepSize: 1
            value: limitSheet.value
            onMoved: limitSheet.chosen(Math.round(value))
        }
        AppText {
            visible: limitSheet.note.length > 0
            text: limitSheet.note
            size: 12
            color: Theme.textMuted
        }
    }
}
