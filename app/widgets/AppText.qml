import QtQuick
import ZebNimo

// Every text of the program: plain text in the theme's text colour, its
// size (logical pixels) scaled by the user's text scale.
//
//   AppText { text: repo.name; size: 16; color: Theme.textSecondary }
Text {
    property real size: Theme.fontSize
    color: Theme.text
    textFormat: Text.PlainText
    font.pixelSize: Theme.px(size)
}
