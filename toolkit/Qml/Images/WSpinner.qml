import QtQuick
import Perivox 1.0

// The busy indicator over images. The resource bundle ships a turning SVG rather than the animated
// images this once used; the dark theme ("default") gets the darker drawing.
Image {
    id: root

    readonly property bool isDark: App.themeMode === "default"
    readonly property bool playing: turning.running && !turning.paused
    property int rotateDuration: 1000

    anchors.centerIn: parent
    width: 16
    height: 16
    sourceSize: Qt.size(width, height)
    source: "qrc:///AnimatedSvgs/Spinner_Corvello_color_darker.svg"
    // Decoded on Qt Quick's image thread like the toolkit's other images: every WImage carries a
    // spinner, and a window's first frame need not wait for the SVG renderer and the image plug-ins.
    asynchronous: true
    opacity: isDark ? 1.0 : 0.8

    RotationAnimation on rotation {
        id: turning
        from: 0
        to: 360
        duration: root.rotateDuration
        loops: Animation.Infinite
        running: true
        paused: !root.visible
    }
}
