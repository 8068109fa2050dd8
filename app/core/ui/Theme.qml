pragma Singleton
import QtQuick
import ZebNimo

// The one dark theme: every colour and size the screens draw with, and the
// user's text scale (which AppText applies to every text). Colours are named
// by what they colour; white and black layers go from faint to strong.
QtObject {
    id: theme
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
    readonly property color textNear: Qt.rgba(1, 1, 1, 0.9)
    readonly property color textBright: Qt.rgba(1, 1, 1, 0.85)
    readonly property color textLight: Qt.rgba(1, 1, 1, 0.8)
    readonly property color textSoft: Qt.rgba(1, 1, 1, 0.78)
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.7)
    readonly property color textDim: Qt.rgba(1, 1, 1, 0.6)
    readonly property color textMuted: Qt.rgba(1, 1, 1, 0.55)
    readonly property color textStatus: Qt.rgba(1, 1, 1, 0.54)
    readonly property color textHalf: Qt.rgba(1, 1, 1, 0.5)
    readonly property color textHint: Qt.rgba(1, 1, 1, 0.45)
    readonly property color textFaint: Qt.rgba(1, 1, 1, 0.4)
    readonly property color textDisabled: Qt.rgba(1, 1, 1, 0.38)

    // Buttons: filled in the accent with white text, outlined with a 1 px
    // border of white at 38 %, text buttons in white at 70 %.
    readonly property color buttonText: "white"
    readonly property color outlinedBorder: Qt.rgba(1, 1, 1, 0.38)
    readonly property int outlinedBorderWidth: 1
    readonly property color textButton: Qt.rgba(1, 1, 1, 0.7)
    readonly property color focusRing: "white"
    // A focused button: filled white, its text black.
    readonly property color focusFill: "white"
    readonly property color focusText: "black"

    // Hover and press layers.
    readonly property color hoverLight: Qt.rgba(1, 1, 1, 0.12)
    readonly property color ripple: Qt.rgba(1, 1, 1, 0.25)
    readonly property color scrim: Qt.rgba(0, 0, 0, 0.55)
    // White at none: what a light layer fades from.
    readonly property color clearLight: Qt.rgba(1, 1, 1, 0)

    // The accent: its deeper end (gradients) and the layers made from it.
    readonly property color accentDeep: "#B20710"
    readonly property color accentHover: theme.accentAt(0.9)
    readonly property color accentEdge: theme.accentAt(0.7)
    readonly property color accentBorder: theme.accentAt(0.6)
    readonly property color accentOutlineStrong: theme.accentAt(0.5)
    readonly property color accentOutline: theme.accentAt(0.45)
    readonly property color accentGlow: theme.accentAt(0.4)
    readonly property color accentFill: theme.accentAt(0.2)
    readonly property color accentSelection: theme.accentAt(0.15)
    readonly property color accentSelectionFaint: theme.accentAt(0.14)
    readonly property color accentSoft: Qt.rgba(0.9, 0.035, 0.08, 0.18)

    // States and marks.
    readonly property color done: "#4ADE80"
    readonly property color rating: "#FFC107"
    readonly property color ratingFill: Qt.rgba(1, 0.76, 0.03, 0.16)
    readonly property color star: "#FFC857"
    readonly property color hostMark: "#FFD54F"
    readonly property color hostMarkText: "black"
    readonly property color warning: "orange"
    readonly property color info: "#7DD3FC"
    readonly property color infoFill: Qt.rgba(0x7D / 255, 0xD3 / 255, 0xFC / 255, 0.15)

    // Light fills, faint to strong: cards, fields, chips, glass, tracks.
    readonly property color fillFaint: Qt.rgba(1, 1, 1, 0.04)
    readonly property color cardRest: Qt.rgba(1, 1, 1, 0.045)
    readonly property color card: Qt.rgba(1, 1, 1, 0.05)
    readonly property color fillSubtle: Qt.rgba(1, 1, 1, 0.06)
    readonly property color fillRaised: Qt.rgba(1, 1, 1, 0.07)
    readonly property color field: Qt.rgba(1, 1, 1, 0.08)
    readonly property color glassFaint: Qt.rgba(1, 1, 1, 0.08)
    readonly property color fillHover: Qt.rgba(1, 1, 1, 0.09)
    readonly property color chip: Qt.rgba(1, 1, 1, 0.1)
    readonly property color glass: Qt.rgba(1, 1, 1, 0.12)
    readonly property color fillPressed: Qt.rgba(1, 1, 1, 0.14)
    readonly property color fillStrong: Qt.rgba(1, 1, 1, 0.15)
    readonly property color track: Qt.rgba(1, 1, 1, 0.18)
    readonly property color fillFocus: Qt.rgba(1, 1, 1, 0.2)
    readonly property color glassHover: Qt.rgba(1, 1, 1, 0.22)
    readonly property color fillBright: Qt.rgba(1, 1, 1, 0.24)
    readonly property color trackLoaded: Qt.rgba(1, 1, 1, 0.3)
    readonly property color trackHover: Qt.rgba(1, 1, 1, 0.45)
    // A level's filled part and the knobs of tracks and switches.
    readonly property color trackLevel: "white"

    // Light outlines and 1 px dividers.
    readonly property color dividerFaint: Qt.rgba(1, 1, 1, 0.06)
    readonly property color divider: Qt.rgba(1, 1, 1, 0.08)
    readonly property color outlineFaint: Qt.rgba(1, 1, 1, 0.06)
    readonly property color outlineSubtle: Qt.rgba(1, 1, 1, 0.08)
    readonly property color outlineSoft: Qt.rgba(1, 1, 1, 0.1)
    readonly property color outline: Qt.rgba(1, 1, 1, 0.12)
    readonly property color glassBorder: Qt.rgba(1, 1, 1, 0.14)
    readonly property color outlineGlass: Qt.rgba(1, 1, 1, 0.18)
    readonly property color outlineBright: Qt.rgba(1, 1, 1, 0.2)
    readonly property color outlineStrong: Qt.rgba(1, 1, 1, 0.22)
    readonly property color outlineKey: Qt.rgba(1, 1, 1, 0.3)
    readonly property color playBadgeBorder: Qt.rgba(1, 1, 1, 0.5)

    // Behind the video: the players' pages and the live preview.
    readonly property color videoBackdrop: "black"
    // Black layers over pictures and video, faint to strong; the last is
    // for layers whose own opacity or gradient sets how strong.
    readonly property color shadeFaint: Qt.rgba(0, 0, 0, 0.12)
    readonly property color shadeSoft: Qt.rgba(0, 0, 0, 0.27)
    readonly property color sidebar: Qt.rgba(0, 0, 0, 0.35)
    readonly property color glassDark: Qt.rgba(0, 0, 0, 0.4)
    readonly property color shadow: Qt.rgba(0, 0, 0, 0.45)
    readonly property color shadeHalf: Qt.rgba(0, 0, 0, 0.5)
    readonly property color shade: Qt.rgba(0, 0, 0, 0.6)
    readonly property color shadeDeep: Qt.rgba(0, 0, 0, 0.65)
    readonly property color pictureShade: Qt.rgba(0, 0, 0, 0.7)
    readonly property color shadeStrong: Qt.rgba(0, 0, 0, 0.72)
    readonly property color shadeTop: Qt.rgba(0, 0, 0, 0.75)
    readonly property color shadeBottom: Qt.rgba(0, 0, 0, 0.8)
    readonly property color shadeHeavy: Qt.rgba(0, 0, 0, 0.85)
    readonly property color shadeVideo: Qt.rgba(0, 0, 0, 0.87)
    readonly property color shadeDock: Qt.rgba(0, 0, 0, 0.88)
    readonly property color shadeEdge: Qt.rgba(0, 0, 0, 0.92)
    readonly property color shadeIdle: Qt.rgba(0, 0, 0, 0.94)
    readonly property color shadeSolid: "black"

    // Dark surfaces: the launcher, its cards and tiles, and placeholders
    // behind pictures that have not arrived.
    readonly property color launcherBackground: "#0A0C0F"
    readonly property color launcherVeil: Qt.rgba(0x0C / 255, 0x0E / 255, 0x12 / 255, 0.78)
    readonly property color panelDark: "#10131A"
    readonly property color cardSurface: "#141820"
    readonly property color cardSurfaceHover: "#1A1F28"
    readonly property color cardOutline: "#1C222C"
    readonly property color optionSurface: "#181C24"
    readonly property color tileSurface: "#161C26"
    readonly property color tileFade: Qt.rgba(0x10 / 255, 0x14 / 255, 0x1C / 255, 0.92)
    readonly property color rowSurface: "#161A22"
    readonly property color overlayCard: Qt.rgba(0x14 / 255, 0x18 / 255, 0x21 / 255, 0.96)
    readonly property color chatBubble: "#1C212B"
    readonly property color posterPlaceholder: "#1B2029"
    readonly property color thumbPlaceholder: "#1E222A"
    readonly property color channelPlaceholder: "#3A3F4A"
    // The players' panels, cards and notices.
    readonly property color playerPanel: Qt.rgba(0.05, 0.06, 0.08, 0.97)
    readonly property color playerCard: Qt.rgba(0.07, 0.08, 0.1, 0.95)
    readonly property color playerToast: Qt.rgba(0.08, 0.08, 0.1, 0.95)
    readonly property color helpPanel: "#14171D"

    // Sizes in logical pixels.
    readonly property int fontSize: 14
    readonly property int titleBarHeight: 36
    readonly property int windowButtonWidth: 46
    readonly property int dialogRadius: 16
    readonly property int scrollerArrowSize: 36
    readonly property int scrollerSpacing: 12

    readonly property real textScale: Services.uiScaleService ? Services.uiScaleService.scale : 1.0

    // The accent at `alpha`.
    function accentAt(alpha) { return Qt.rgba(theme.accent.r, theme.accent.g, theme.accent.b, alpha) }
    // The page colour at `alpha`: the veils laid over backdrops.
    function veil(alpha) { return Qt.rgba(0.043, 0.051, 0.063, alpha) }

    // A text size scaled by the user's text scale.
    function px(size) { return Math.max(1, Math.round(size * textScale)) }
}
