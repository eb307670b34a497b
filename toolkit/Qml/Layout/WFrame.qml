import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

WRectangle {
    id: root

    property string borderColorSetName: "hv-default-border"
    property int borderWidth: 1
    readonly property var borderColorSet: App.getColorSet(borderColorSetName, themeType)

    // An empty token means "no border"; a transparent border of some width would still inset content.
    border.width: borderColorSetName === "" ? 0 : borderWidth
    border.color: ThemeUtils.getColor(controlsTarget, borderColorSet)
}
