import QtQuick

// An image that shows a spinner until it has loaded.
Item {
    id: root

    property alias image: image
    property alias source: image.source
    readonly property bool ready: image.status === Image.Ready
    readonly property alias spinner: spinner

    WSvgSpinner {
        id: spinner
        anchors.centerIn: parent
        width: 27
        height: 27
        visible: !root.ready
    }

    Image {
        id: image
        anchors.fill: parent
        asynchronous: true
        fillMode: Image.PreserveAspectFit
        visible: root.ready
    }
}
