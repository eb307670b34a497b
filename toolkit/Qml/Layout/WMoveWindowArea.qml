import QtQuick

// Dragging moves the window by the pointer's travel since the press.
MouseArea {
    id: root

    property point pressPoint: Qt.point(0, 0)

    onPressed: function(mouse) {
        pressPoint = Qt.point(mouse.x, mouse.y)
    }
    onPositionChanged: function(mouse) {
        if (!pressed || !Window.window)
            return
        Window.window.x += mouse.x - pressPoint.x
        Window.window.y += mouse.y - pressPoint.y
    }
}
