import QtQuick
import ZebNimo

// The heading of a section of a panel list.
Item {
    id: label
    property string text
    width: parent ? parent.width : implicitWidth
    implicitHeight: t.implicitHeight + 26
    AppText {
        id: t
        x: 20
        y: 18
        width: label.width - 40
        text: label.text
        size: 13
        font.bold: true
        color: Theme.textStatus
    }
}
