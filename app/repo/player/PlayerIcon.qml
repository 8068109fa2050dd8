import QtQuick
import ZebNimo

// One icon of the player by its name, drawn as a glyph of the system fonts.
Text {
    id: icon
    property string name
    property real size: 20

    readonly property var glyphs: ({
        "play_arrow": "▶", "pause": "❚❚", "skip_next": "▶❙", "replay_10": "↺",
        "forward_10": "↻", "volume_off": "◀×", "volume_down": "◀)", "volume_up": "◀))",
        "episodes": "☰", "subtitles": "CC", "closed_caption": "CC", "server": "⇄",
        "tune": "⚙", "fullscreen": "⤢", "fullscreen_exit": "⤡", "arrow_back": "←",
        "close": "✕", "check": "✓", "refresh": "↻", "error": "!", "warning": "⚠",
        "keyboard": "⌨", "bedtime": "☾", "speed": "≫", "schedule": "◷",
        "fast_forward": "»", "fast_rewind": "«", "history": "↺", "fit_screen": "▣",
        "zoom_out_map": "⇱", "open_in_full": "⤢", "crop_16_9": "▭", "crop_landscape": "▬",
        "crop_portrait": "▯", "palette": "◐", "graphic_eq": "≋", "subtitles_off": "⊘",
        "cloud_download": "⇩", "repeat_one": "⟲", "picture_in_picture": "▢", "group": "☺",
        "gps_fixed": "◎", "info": "i", "restart_alt": "↺", "expand_more": "▾",
        "remove": "−", "add": "+", "person_off": "⊘"
    })

    text: glyphs[name] !== undefined ? glyphs[name] : ""
    color: Theme.text
    textFormat: Text.PlainText
    font.pixelSize: Math.round(size * 0.9)
    font.bold: true
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    width: size
    height: size
    fontSizeMode: Text.HorizontalFit
    minimumPixelSize: 6
}
