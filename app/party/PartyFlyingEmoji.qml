import QtQuick
import ZebNimo

// One emoji of a reaction burst, rising from 40 px above the bottom of its
// parent (the video area) while it drifts sideways, shrinks and fades. Its
// flight starts when it is made and is not restarted by later bindings.
AppText {
    id: flyer
    required property string emoji
    // Horizontal start as a fraction of `areaWidth`.
    required property real startX
    required property real emojiSize
    required property real sway
    required property real rise
    required property int durationMs
    property real areaWidth: parent ? parent.width : 0
    property real progress

    text: emoji
    size: emojiSize
    x: areaWidth * startX - emojiSize / 2 + sway * progress
    y: (parent ? parent.height : 0) - 40 - height - rise * progress
    scale: (1 - progress) * 0.5 + 0.7
    opacity: Math.max(0, Math.min(1, 1 - 0.85 * progress))

    NumberAnimation {
        target: flyer
        property: "progress"
        running: true
        from: 0
        to: 1
        duration: flyer.durationMs
        easing.type: Easing.OutCubic
    }
}
