import QtQuick
import ZebNimo

// A turning arc, in the accent unless told otherwise.
Item {
    id: spinner
    property color color: Theme.accent
    property real stroke: 3
    implicitWidth: 40
    implicitHeight: 40
    onColorChanged: arc.requestPaint()
    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.lineWidth = spinner.stroke
            ctx.strokeStyle = spinner.color
            ctx.lineCap = "round"
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, Math.min(width, height) / 2 - spinner.stroke,
                    0, Math.PI * 1.5)
            ctx.stroke()
        }
    }
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.visible
    }
}
