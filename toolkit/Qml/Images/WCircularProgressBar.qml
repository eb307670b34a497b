import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A ring filled clockwise from 12 o'clock by `currentValue` percent.
Canvas {
    id: root

    property real currentValue: 0
    property int lineWidth: 4
    property string barColorSetName: ""
    property string backgroundColorSetName: "transparent"
    property string themeType: App.themeMode
    readonly property var barColorSet: App.getColorSet(barColorSetName, themeType)
    readonly property var backgroundColorSet: App.getColorSet(backgroundColorSetName, themeType)
    readonly property color barColor: ThemeUtils.getColor(root, barColorSet)
    readonly property color restColor: ThemeUtils.getColor(root, backgroundColorSet)

    width: height
    onCurrentValueChanged: requestPaint()
    onBarColorChanged: requestPaint()
    onRestColorChanged: requestPaint()

    onPaint: {
        var ctx = getContext("2d")
        ctx.reset()
        var centre = width / 2
        var radius = Math.max(0, (Math.min(width, height) - lineWidth) / 2)
        var start = -Math.PI / 2
        var fraction = Math.max(0, Math.min(100, currentValue)) / 100
        var end = start + 2 * Math.PI * fraction
        ctx.lineWidth = lineWidth
        ctx.strokeStyle = restColor
        ctx.beginPath()
        ctx.arc(centre, centre, radius, end, start + 2 * Math.PI, false)
        ctx.stroke()
        if (fraction > 0) {
            ctx.strokeStyle = barColor
            ctx.beginPath()
            ctx.arc(centre, centre, radius, start, end, false)
            ctx.stroke()
        }
    }
}
