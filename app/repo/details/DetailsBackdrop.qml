pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// A network picture over the page colour, fading in when it arrives.
Rectangle {
    id: bd
    property string source
    property int decodeWidth: 1600
    property int fadeMs: 350
    property real alignX: 0
    color: Theme.background
    clip: true
    Image {
        anchors.fill: parent
        source: bd.source
        fillMode: Image.PreserveAspectCrop
        horizontalAlignment: bd.alignX > 0 ? Image.AlignRight : Image.AlignHCenter
        verticalAlignment: bd.alignX !== 0 ? Image.AlignTop : Image.AlignVCenter
        sourceSize.width: bd.decodeWidth
        asynchronous: true
        opacity: status === Image.Ready ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: bd.fadeMs } }
    }
}
