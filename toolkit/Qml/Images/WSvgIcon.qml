import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// An SVG icon tinted in `svgColor`, or in the state colour of `svgColorSetName` when that is set.
WSvgImage {
    id: root

    property color svgColor: "black"
    property string svgColorSetName: ""
    property var controlsTarget: root
    property string themeType: App.themeMode
    readonly property var svgColorSet: App.getColorSet(svgColorSetName, themeType)
    readonly property color iconColor: svgColorSetName === "" ? svgColor : ThemeUtils.getColor(controlsTarget, svgColorSet)

    height: 12
    source: svgName === "" ? "" : "image://svg/" + iconColor + "/" + svgName
}
