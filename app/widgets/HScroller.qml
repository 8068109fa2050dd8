import QtQuick
import ZebNimo

// A sideways row of items with a round arrow over each end; an arrow moves
// the row by two and a half items.
//
//   HScroller { model: row.items; itemWidth: 120; delegate: PosterCard {} }
//
// `itemCount` and `itemBuilder` (which gets `index`) are the same as a
// model that is a count and a delegate.
Item {
    id: scroller
    property int itemCount: 0
    property Component itemBuilder
    property var model: itemCount
    property Component delegate: itemBuilder
    readonly property int count: list.count
    property real itemWidth: 0
    property real padding: 24
    property real spacing: Theme.scrollerSpacing

    implicitHeight: 100

    function _nudge(direction) {
        if (list.width <= 0 || !list.visible)
            return  // not attached yet
        const origin = list.originX - list.leftMargin
        const offset = list.contentX - origin
        const maxExtent = list.contentWidth + list.leftMargin + list.rightMargin - list.width
        const target = HScrollerNudge.target(offset, direction, itemWidth, maxExtent)
        anim.stop()
        anim.from = list.contentX
        anim.to = origin + target
        anim.start()
    }

    component ArrowBtn: Item {
        id: arrow
        property bool pointsLeft: false
        readonly property bool hovered: area.containsMouse
        signal tapped()
        width: Theme.scrollerArrowSize
        height: Theme.scrollerArrowSize
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: arrow.hovered ? Theme.accentHover : Theme.scrim
            clip: true
            Rectangle {
                id: ripple
                anchors.centerIn: parent
                width: parent.width; height: width; radius: width / 2
                color: Theme.ripple
                opacity: 0
                NumberAnimation { id: rippleAnim; target: ripple; property: "opacity"; from: 1; to: 0; duration: 250 }
            }
        }
        // The chevron, 26 px.
        Item {
            anchors.centerIn: parent
            width: 26; height: 26
            rotation: arrow.pointsLeft ? 180 : 0
            Rectangle { x: 9; y: 8; width: 9; height: 2.5; radius: 1.25; rotation: 45; color: Theme.text }
            Rectangle { x: 9; y: 15.5; width: 9; height: 2.5; radius: 1.25; rotation: -45; color: Theme.text }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: { rippleAnim.restart(); arrow.tapped() }
        }
    }

    ListView {
        id: list
        objectName: "hscrollerList"
        anchors.fill: parent
        visible: count >= 1
        orientation: ListView.Horizontal
        model: scroller.model
        delegate: scroller.delegate
        spacing: scroller.spacing
        leftMargin: scroller.padding
        rightMargin: scroller.padding
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        NumberAnimation {
            id: anim
            target: list
            property: "contentX"
            duration: 280
            easing.type: Easing.OutCubic
        }
    }

    ArrowBtn {
        objectName: "hscrollerLeft"
        visible: scroller.count >= 1
        pointsLeft: true
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        onTapped: scroller._nudge(-1)
    }
    ArrowBtn {
        objectName: "hscrollerRight"
        visible: scroller.count >= 1
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        onTapped: scroller._nudge(1)
    }
}
