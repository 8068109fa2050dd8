pragma Singleton
import QtQuick
import ZebNimo

// The one dark theme: every colour and size the screens draw with, and the
// user's text scale (which AppText applies to every text).
QtObject {
    readonly property color accent: "#E50914"
    readonly property color background: "#0B0D10"
    readonly property color surface: "#0F1115"
    readonly property color panel: "#12151C"
    readonly property color dialog: "#1A1F2A"
    readonly property color installDialog: "#1A222D"
    readonly property color success: "#4CAF50"
    readonly property color danger: "#E81123"
    readonly property color closingVeil: "#E00B0D10"
    readonly property color titleBar: "black"

    // Text, and white at the opacities the screens use for it.
    readonly property color text: "white"
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.7)
    readonly property color textMuted: Qt.rgba(1, 1, 1, 0.55)
    readonly property color textStatus: Qt.rgba(1, 1, 1, 0.54)
    readonly property color textFaint: Qt.rgba(1, 1, 1, 0.4)

    // Buttons: filled in the accent with white text, outlined with a 1 px
    // border of white at 38 %, text buttons in white at 70 %.
    readonly property color buttonText: "white"
    readonly property color outlinedBorder: Qt.rgba(1, 1, 1, 0.38)
    readonly property int outlinedBorderWidth: 1
    readonly property color textButton: Qt.rgba(1, 1, 1, 0.7)

    // Hover and press layers.
    readonly property color hoverLight: Qt.rgba(1, 1, 1, 0.12)
    readonly property color ripple: Qt.rgba(1, 1, 1, 0.25)
    readonly property color scrim: Qt.rgba(0, 0, 0, 0.55)
    readonly property color accentHover: Qt.rgba(0xE5 / 255, 0x09 / 255, 0x14 / 255, 0.9)

    // Sizes in logical pixels.
    readonly property int fontSize: 14
    readonly property int titleBarHeight: 36
    readonly property int windowButtonWidth: 46
    readonly property int dialogRadius: 16
    readonly property int scrollerArrowSize: 36
    readonly property int scrollerSpacing: 12

    readonly property real textScale: Services.uiScaleService ? Services.uiScaleService.scale : 1.0

    // A text size scaled by the user's text scale.
    function px(size) { return Math.max(1, Math.round(size * textScale)) }
}
