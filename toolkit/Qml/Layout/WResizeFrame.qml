import QtQuick

// Eight resize handles around a frameless window. Bottom and right edges follow the pointer at
// once; top and left edges move the window too, which is taken at most once per `resizeInterval`
// so that the window system is not flooded with moves.
Item {
    id: root

    enum Direction { Top, Left, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight }

    // The window that is resized: the item's own window unless a test gives another object with
    // x, y, width and height.
    property var window: Window.window
    property int minWidth: 10
    property int maxWidth: 0
    property int minHeight: 10
    property int maxHeight: 0
    property int resizeInterval: 100
    // The time in milliseconds; replaceable so that the interval can be checked without waiting.
    property var now: function() { return Date.now() }
    property int handleSize: 5
    readonly property alias handles: handleRepeater

    property rect pressedGeometry: Qt.rect(0, 0, 0, 0)
    property point pressedPoint: Qt.point(0, 0)
    property real lastMoveTime: -Infinity

    function acceptsWidth(width) {
        return width !== 0 && width > minWidth && (maxWidth <= 0 || width < maxWidth)
    }

    function acceptsHeight(height) {
        return height !== 0 && height > minHeight && (maxHeight <= 0 || height < maxHeight)
    }

    // The top and left edges share one clock, restarted by each move taken.
    function takeMove() {
        var time = now()
        if (time - lastMoveTime < resizeInterval)
            return false
        lastMoveTime = time
        return true
    }

    function press(globalPoint) {
        pressedGeometry = Qt.rect(window.x, window.y, window.width, window.height)
        pressedPoint = globalPoint
    }

    function drag(direction, globalPoint) {
        var dx = globalPoint.x - pressedPoint.x
        var dy = globalPoint.y - pressedPoint.y
        var g = pressedGeometry
        var top = direction === WResizeFrame.Top || direction === WResizeFrame.TopLeft || direction === WResizeFrame.TopRight
        var left = direction === WResizeFrame.Left || direction === WResizeFrame.TopLeft || direction === WResizeFrame.BottomLeft
        var right = direction === WResizeFrame.Right || direction === WResizeFrame.TopRight || direction === WResizeFrame.BottomRight
        var bottom = direction === WResizeFrame.Bottom || direction === WResizeFrame.BottomLeft || direction === WResizeFrame.BottomRight
        if ((top || left) && !takeMove()) {
            top = false
            left = false
        }
        if (left && acceptsWidth(g.width - dx)) {
            window.x = g.x + dx
            window.width = g.width - dx
        }
        if (right && acceptsWidth(g.width + dx))
            window.width = g.width + dx
        if (top && acceptsHeight(g.height - dy)) {
            window.y = g.y + dy
            window.height = g.height - dy
        }
        if (bottom && acceptsHeight(g.height + dy))
            window.height = g.height + dy
    }

    anchors.fill: parent

    Repeater {
        id: handleRepeater
        model: [
            {direction: WResizeFrame.Top, cursor: Qt.SizeVerCursor},
            {direction: WResizeFrame.Left, cursor: Qt.SizeHorCursor},
            {direction: WResizeFrame.Right, cursor: Qt.SizeHorCursor},
            {direction: WResizeFrame.Bottom, cursor: Qt.SizeVerCursor},
            {direction: WResizeFrame.TopLeft, cursor: Qt.SizeFDiagCursor},
            {direction: WResizeFrame.TopRight, cursor: Qt.SizeBDiagCursor},
            {direction: WResizeFrame.BottomLeft, cursor: Qt.SizeBDiagCursor},
            {direction: WResizeFrame.BottomRight, cursor: Qt.SizeFDiagCursor},
        ]

        MouseArea {
            required property var modelData
            readonly property int direction: modelData.direction
            readonly property bool atLeft: direction === WResizeFrame.Left || direction === WResizeFrame.TopLeft || direction === WResizeFrame.BottomLeft
            readonly property bool atRight: direction === WResizeFrame.Right || direction === WResizeFrame.TopRight || direction === WResizeFrame.BottomRight
            readonly property bool atTop: direction === WResizeFrame.Top || direction === WResizeFrame.TopLeft || direction === WResizeFrame.TopRight
            readonly property bool atBottom: direction === WResizeFrame.Bottom || direction === WResizeFrame.BottomLeft || direction === WResizeFrame.BottomRight
            readonly property int size: root.handleSize

            x: atLeft ? 0 : atRight ? root.width - size : size
            y: atTop ? 0 : atBottom ? root.height - size : size
            width: atLeft || atRight ? size : root.width - 2 * size
            height: atTop || atBottom ? size : root.height - 2 * size
            cursorShape: modelData.cursor
            onPressed: (mouse) => root.press(mapToGlobal(mouse.x, mouse.y))
            onPositionChanged: (mouse) => {
                if (pressed)
                    root.drag(direction, mapToGlobal(mouse.x, mouse.y))
            }
        }
    }
}
