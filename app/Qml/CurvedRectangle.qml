import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A shape whose four corners are rounded separately (top-left, top-right, bottom-right,
// bottom-left), filled with a vertical gradient between two colour sets and outlined by a third.
// Mirrored layouts swap the left and right corners.
Canvas {
    id: root

    property var cornersRadius: [12, 0, 0, 0]
    property string gradientStartColorSetName: "modal-secondary-background"
    property string gradientEndColorSetName: "modal-secondary-background"
    property string borderColorSetName: ""
    property int borderWidth: borderColorSetName === "" ? 0 : 1
    property var controlsTarget: root
    property string themeType: App.themeMode
    readonly property var corners: LayoutMirroring.enabled
                                   ? [cornersRadius[1], cornersRadius[0], cornersRadius[3], cornersRadius[2]]
                                   : cornersRadius
    readonly property color startColor: ThemeUtils.getColor(controlsTarget, App.getColorSet(gradientStartColorSetName, themeType))
    readonly property color endColor: ThemeUtils.getColor(controlsTarget, App.getColorSet(gradientEndColorSetName, themeType))
    readonly property color borderColor: ThemeUtils.getColor(controlsTarget, App.getColorSet(borderColorSetName, themeType))

    onCornersChanged: requestPaint()
    onStartColorChanged: requestPaint()
    onEndColorChanged: requestPaint()
    onBorderColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const context = getContext("2d")
        context.reset()
        const inset = borderWidth / 2
        const w = width - borderWidth
        const h = height - borderWidth
        const limit = Math.min(w, h) / 2
        const r = corners.map(value => Math.max(0, Math.min(value, limit)))
        context.beginPath()
        context.moveTo(inset + r[0], inset)
        context.lineTo(inset + w - r[1], inset)
        context.arcTo(inset + w, inset, inset + w, inset + r[1], r[1])
        context.lineTo(inset + w, inset + h - r[2])
        context.arcTo(inset + w, inset + h, inset + w - r[2], inset + h, r[2])
        context.lineTo(inset + r[3], inset + h)
        context.arcTo(inset, inset + h, inset, inset + h - r[3], r[3])
        context.lineTo(inset, inset + r[0])
        context.arcTo(inset, inset, inset + r[0], inset, r[0])
        context.closePath()
        const gradient = context.createLinearGradient(0, 0, 0, height)
        gradient.addColorStop(0, startColor)
        gradient.addColorStop(1, endColor)
        context.fillStyle = gradient
        context.fill()
        if (borderWidth > 0) {
            context.lineWidth = borderWidth
            context.strokeStyle = borderColor
            context.stroke()
        }
    }
}
