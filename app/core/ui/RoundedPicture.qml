import QtQuick
import Qt5Compat.GraphicalEffects
import ZebNimo

// A picture with rounded corners over the panel it falls back to (no
// address, still loading, or failed). An item's clip is rectangular, so the
// loaded picture is masked; children are drawn over it.
//
//   RoundedPicture { width: 140; height: 210; radius: 10; source: poster }
Item {
    id: pic
    property alias source: img.source
    property alias fillMode: img.fillMode
    property alias horizontalAlignment: img.horizontalAlignment
    property alias sourceSize: img.sourceSize
    property real radius: 0
    property color color: Theme.panel
    readonly property alias status: img.status
    readonly property bool failed: img.status === Image.Error || String(img.source).length === 0
    default property alias content: over.data

    Rectangle {
        anchors.fill: parent
        radius: pic.radius
        color: pic.color
    }
    // The mask's own shape: a transparent panel would hide the picture.
    Rectangle {
        id: shape
        anchors.fill: parent
        radius: pic.radius
        visible: false
    }
    Image {
        id: img
        anchors.fill: parent
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        // Drawn through the mask only.
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        visible: img.status === Image.Ready
        source: img
        maskSource: shape
    }
    Item {
        id: over
        anchors.fill: parent
    }
}
