pragma Singleton
import QtQuick
import ZebNimo

// The one dark theme, and the user's text scale.
QtObject {
    readonly property color accent: "#E50914"
    readonly property color background: "#0B0D10"
    readonly property color surface: "#0F1115"
    readonly property color panel: "#12151C"
    readonly property color dialog: "#1A1F2A"
    readonly property color text: "white"
    readonly property real textScale: Services.uiScaleService ? Services.uiScaleService.scale : 1.0

    // A font size in points, scaled by the user's text scale.
    function pt(size) { return size * textScale }
}
