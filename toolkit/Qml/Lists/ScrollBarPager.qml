import QtQuick
import QtQuick.Templates as T

// The paging of the toolkit's scroll bars, laid over the track. A press on the track pages towards
// the pressed place once, and holding it pages again every `repeatInterval` until the thumb reaches
// that place. The bar's own press handling would jump the thumb there, so this area takes track
// presses first and lets presses on the thumb through to the bar.
MouseArea {
    id: root

    required property T.ScrollBar bar
    property int repeatInterval: 100
    // Where paging stops, as a fraction of the bar's length.
    property real pressedPlace: 0
    // -1 pages up (back), 1 pages down (forward), 0 is idle.
    property int direction: 0
    readonly property bool vertical: bar.orientation === Qt.Vertical
    readonly property real trackLength: vertical ? height : width

    function pageUp() {
        bar.position = Math.max(0, bar.position - bar.size)
        if (bar.position <= pressedPlace || bar.position <= 0)
            stop()
    }

    function pageDown() {
        bar.position = Math.max(bar.position, Math.min(bar.position + bar.size, 1 - bar.size))
        if (bar.position + bar.size >= pressedPlace || bar.position >= 1 - bar.size)
            stop()
    }

    function page() {
        if (direction < 0)
            pageUp()
        else if (direction > 0)
            pageDown()
    }

    // Pages once now and keeps paging while the press is held.
    function start(pageDirection, place) {
        direction = pageDirection
        pressedPlace = place
        page()
        if (direction !== 0)
            repeater.start()
    }

    function stop() {
        direction = 0
        repeater.stop()
    }

    function placeOf(point) {
        var along = vertical ? point.y : point.x
        return trackLength > 0 ? along / trackLength : 0
    }

    anchors.fill: parent
    anchors.topMargin: bar.topPadding
    anchors.bottomMargin: bar.bottomPadding
    anchors.leftMargin: bar.leftPadding
    anchors.rightMargin: bar.rightPadding
    enabled: bar.interactive

    onPressed: (mouse) => {
        var place = placeOf(mouse)
        if (place < bar.position) {
            start(-1, place)
        } else if (place > bar.position + bar.size) {
            start(1, place)
        } else {
            mouse.accepted = false
        }
    }
    onReleased: stop()
    onCanceled: stop()

    // The first repeat comes one interval after the press, then one each interval.
    Timer {
        id: repeater
        interval: root.repeatInterval
        repeat: true
        onTriggered: root.page()
    }
}
