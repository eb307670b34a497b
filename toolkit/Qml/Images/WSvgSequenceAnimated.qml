import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A frame animation over the SVGs "<imagePrefixName>0" to "<imagePrefixName><frameCount - 1>",
// looping while visible; tinted when a colour set is named.
WSvgImage {
    id: root

    property string imagePrefixName: ""
    property int frameCount: 0
    property int frameDuration: 200
    property int frame: 0
    property string svgColorSetName: ""
    property var controlsTarget: root
    property string themeType: App.themeMode
    readonly property var svgColorSet: App.getColorSet(svgColorSetName, themeType)
    readonly property bool playing: frameTimer.running

    function nextFrame() {
        frame = frameCount > 0 ? (frame + 1) % frameCount : 0
    }

    width: 12
    height: 12
    svgName: imagePrefixName === "" || frameCount <= 0 ? "" : imagePrefixName + frame
    source: {
        if (svgName === "")
            return ""
        if (svgColorSetName === "")
            return "qrc:/Resources/" + svgName + ".svg"
        return "image://svg/" + ThemeUtils.getColor(controlsTarget, svgColorSet) + "/" + svgName
    }

    Timer {
        id: frameTimer
        interval: Math.max(1, root.frameDuration)
        repeat: true
        running: root.visible && root.frameCount > 1
        onTriggered: root.nextFrame()
    }
}
