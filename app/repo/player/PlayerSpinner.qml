import QtQuick

// A turning arc.
Canvas {
    id: spinner
    property color color: "white"
    width: 40
    height: 40
    onColorChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        ctx.lineWidth = 3
        ctx.strokeStyle = spinner.color
        ctx.lineCap = "round"
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, width / 2 - 3, 0, Math.PI * 1.5)
        ctx.stroke()
    }
    RotationAnimator on rotation { from: 0; to: 360; duration: 900; loops: Animation.Infinite; running: spinner.visible }
}
