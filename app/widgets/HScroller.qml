import QtQuick
import QtQuick.Controls
import ZebNimo

// A sideways row of items with a round arrow over each end; an arrow moves
// the row by two and a half items.
Item {
    id: scroller
    property int itemCount: 0
    property real itemWidth: 0
    property Component itemBuilder   // gets `index`
    property real padding: 24
    property real spacing: 12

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
        width: 36
        height: 36
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: arrow.hovered ? Qt.rgba(0xE5 / 255, 0x09 / 255, 0x14 / 255, 0.9) : Qt.rgba(0, 0, 0, 0.55)
            clip: true
            Rectangle {
                id: ripple
                anchors.centerIn: parent
                width: parent.width; height: width; radius: width / 2
                color: Qt.rgba(1, 1, 1, 0.25)
                opacity: 0
                NumberAnimation on opacity { id: rippleAnim; running: false; from: 1; to: 0; duration: 250 }
            }
        }
        // The chevron, 26 px.
        Item {
            anchors.centerIn: parent
            width: 26; height: 26
            rotation: arrow.pointsLeft ? 180 : 0
            Rectangle { x: 9; y: 8; width: 9; height: 2.5; radius: 1.25; rotation: 45; color: "white" }
            Rectangle { x: 9; y: 15.5; width: 9; height: 2.5; radius: 1.25; rotation: -45; color: "white" }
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
        visible: scroller.itemCount >= 1
        orientation: ListView.Horizontal
        model: scroller.itemCount
        delegate: scroller.itemBuilder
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
        visible: scroller.itemCount >= 1
        pointsLeft: true
        anchors.left: parent.left
        anchors.leftMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        onTapped: scroller._nudge(-1)
    }
    ArrowBtn {
        objectName: "hscrollerRight"
        visible: scroller.itemCount >= 1
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        onTapped: scroller._nudge(1)
    }
}
