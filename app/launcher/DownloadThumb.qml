import QtQuick
import ZebNimo

// A download's poster, or a film glyph when it has none.
RoundedPicture {
    id: thumb
    width: 48
    height: 68
    radius: 6
    color: Theme.posterPlaceholder
    AppText {
        anchors.centerIn: parent
        visible: String(thumb.source).length === 0
        text: "🎞"
        color: Theme.textFaint
    }
}
