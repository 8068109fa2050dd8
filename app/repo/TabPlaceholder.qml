import QtQuick
import ZebNimo

// A tab whose screen is not built yet: its label alone.
Rectangle {
    id: placeholder
    required property string label
    color: Theme.background
    AppText {
        anchors.centerIn: parent
        text: placeholder.label
        size: 20
        color: Theme.textMuted
    }
}
