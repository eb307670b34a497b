import QtQuick
import Perivox 1.0

// A text cursor that stays visible on any background: dashed, in the inverse of the page colour.
Item {
    id: root

    property string themeType: App.themeMode
    readonly property var backgroundColorSet: App.getColorSet("background-primary", themeType)
    readonly property color lineColor: {
        var c = backgroundColorSet.isValid ? backgroundColorSet.normal : Qt.rgba(1, 1, 1, 1)
        return Qt.rgba(1 - c.r, 1 - c.g, 1 - c.b, 1)
    }

    width: 2
    onLineColorChanged: line.requestPaint()

    Canvas {
        id: line
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = root.lineColor
            ctx.lineWidth = 1.5
            ctx.setLineDash([2, 2])
            ctx.beginPath()
            ctx.moveTo(width / 2, 0)
            ctx.lineTo(width / 2, height)
            ctx.stroke()
        }
    }
}
