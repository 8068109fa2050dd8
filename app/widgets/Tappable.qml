import QtQuick
import ZebNimo

// What can be tapped: hand cursor, activation keys, press and hover scale,
// and a white ring while it has the keyboard focus (when ringRadius >= 0).
Item {
    id: tap
    property bool active: true
    property real hoverScale: 1.0
    property real ringRadius: -1
    readonly property bool hovered: hover.hovered
    signal activated()
    enabled: tap.active
    activeFocusOnTab: tap.active
    scale: !tap.active ? 1 : press.pressed ? 0.95
                            : (hover.hovered || tap.activeFocus) ? tap.hoverScale : 1
    Behavior on scale { NumberAnimation { duration: 140; easing.type: Easing.OutCubic } }
    HoverHandler {
        id: hover
        cursorShape: tap.active ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
    // An exclusive grab on press: a tap on a button inside a tappable card
    // (an episode's download button) is the button's alone.
    TapHandler {
        id: press
        gesturePolicy: TapHandler.ReleaseWithinBounds
        onTapped: tap.activated()
    }
    Keys.onReturnPressed: tap.activated()
    Keys.onEnterPressed: tap.activated()
    Keys.onSpacePressed: tap.activated()
    Rectangle {
        z: 10
        anchors.fill: parent
        visible: tap.activeFocus && tap.ringRadius >= 0
        color: "transparent"
        radius: tap.ringRadius
        border.color: Theme.focusRing
        border.width: 2
    }
}
