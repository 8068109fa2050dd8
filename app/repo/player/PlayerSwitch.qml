import QtQuick
import ZebNimo

// A switch that only shows its value; its row takes the clicks.
Rectangle {
    id: sw
    property bool checked: false
    width: 40
    height: 22
    radius: 11
    color: checked ? Theme.accent : Theme.fillFocus
    Rectangle {
        width: 18
        height: 18
        radius: 9
        y: 2
        x: sw.checked ? sw.width - width - 2 : 2
        color: Theme.trackLevel
        Behavior on x { NumberAnimation { duration: 160 } }
    }
}
