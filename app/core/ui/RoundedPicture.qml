import QtQuick
import ZebNimo

// A picture with rounded corners over the panel it falls back to (no
// address, still loading, or failed). An item's clip is rectangular, so the
// picture's own texture is drawn through a rounded-corner shader: no layer
// and no second pass per picture. Children are drawn over it.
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
    Image {
        id: img
        anchors.fill: parent
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        // Drawn through the shader only.
        visible: false
    }
    ShaderEffect {
        anchors.fill: parent
        visible: img.status === Image.Ready && width > 0 && height > 0
        property var source: img
        property real radius: Math.min(pic.radius, width / 2, height / 2)
        property size size: Qt.size(width, height)
        // The part of the texture the item shows, as the image's fill mode
        // places it: x and y its start, width and height its extent.
        property rect crop: {
            const iw = img.implicitWidth, ih = img.implicitHeight
            if (iw <= 0 || ih <= 0 || width <= 0 || height <= 0
                    || (img.fillMode !== Image.PreserveAspectCrop
                        && img.fillMode !== Image.PreserveAspectFit))
                return Qt.rect(0, 0, 1, 1)
            const s = img.fillMode === Image.PreserveAspectCrop
                    ? Math.max(width / iw, height / ih) : Math.min(width / iw, height / ih)
            const w = width / (iw * s), h = height / (ih * s)
            const x = img.horizontalAlignment === Image.AlignLeft ? 0
                    : img.horizontalAlignment === Image.AlignRight ? 1 - w : (1 - w) / 2
            return Qt.rect(x, (1 - h) / 2, w, h)
        }
        fragmentShader: "shaders/rounded_picture.frag.qsb"
    }
    Item {
        id: over
        anchors.fill: parent
    }
}
