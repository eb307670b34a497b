import QtQuick

Image {
    id: root

    property int rotateDuration: 1000
    readonly property bool playing: turning.running

    width: 16
    height: 16
    sourceSize: Qt.size(width, height)
    source: "qrc:///AnimatedSvgs/Spinner_Corvello_color_darker.svg"

    RotationAnimation on rotation {
        id: turning
        from: 0
        to: 360
        duration: root.rotateDuration
        loops: Animation.Infinite
        running: root.visible
    }
}
