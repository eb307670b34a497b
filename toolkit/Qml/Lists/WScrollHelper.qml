import QtQuick

// Wheel scrolling for a flickable that does not flick: each wheel notch moves the content by half
// its angle delta (60 pixels for a standard notch), held within the content's ends. While the wheel
// turns the helper lies over the flickable and takes every button, so a click does not land on a
// row that is moving away.
MouseArea {
    id: root

    property Flickable flickable: null
    property bool isInteractive: false
    property bool isScrolling: false
    // Quiet time after the last wheel event that ends the movement.
    property int wheelEndInterval: 10

    function applyToFlickable() {
        if (!flickable)
            return
        flickable.interactive = isInteractive
        flickable.boundsBehavior = Flickable.StopAtBounds
        flickable.maximumFlickVelocity = 100000
    }

    parent: flickable
    anchors.fill: parent
    z: isScrolling ? 1 : -1
    acceptedButtons: isScrolling ? Qt.AllButtons : Qt.NoButton
    onFlickableChanged: applyToFlickable()
    onIsInteractiveChanged: applyToFlickable()
    Component.onCompleted: applyToFlickable()

    onWheel: (wheel) => {
        var view = root.flickable
        if (!view || view.contentHeight <= view.height || (wheel.angleDelta.y === 0 && wheel.pixelDelta.y === 0
                                                           && wheel.angleDelta.x === 0 && wheel.pixelDelta.x === 0)) {
            wheel.accepted = false
            return
        }
        var delta = wheel.angleDelta.y !== 0 ? 20 * 3 * (wheel.angleDelta.y / 8 / 15) : wheel.pixelDelta.y
        if (!root.isScrolling) {
            root.isScrolling = true
            view.movementStarted()
        }
        // The flickable's own ends: its top margin lies above the origin, its bottom margin below
        // the content.
        var top = view.originY - view.topMargin
        var bottom = view.originY + view.contentHeight + view.bottomMargin - view.height
        view.contentY = Math.max(top, Math.min(bottom, view.contentY - delta))
        endTimer.restart()
    }

    Timer {
        id: endTimer
        interval: root.wheelEndInterval
        onTriggered: {
            if (root.flickable)
                root.flickable.movementEnded()
            root.isScrolling = false
        }
    }
}
