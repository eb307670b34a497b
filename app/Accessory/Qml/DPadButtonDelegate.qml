import QtQuick
import Perivox 1.0
import QtQuick.Shapes

// A quarter ring between the item's top-left corner (the pad's centre) and its right and bottom
// edges; rotated about that corner, four of them make the pad's ring. Filled with an arrow as a
// button, only stroked as a focus ring.
Shape {
    id: root

    property real radius: 300
    property real ringWidth: radius / 2
    property real borderWidth: 2
    property bool filled: true
    property color fillColor: "gray"
    property color arrowColor: "white"
    property color borderColor: "transparent"

    width: radius
    height: radius
    containsMode: Shape.FillContains

    ShapePath {
        fillColor: root.filled ? root.fillColor : "transparent"
        strokeColor: root.filled ? "transparent" : root.borderColor
        strokeWidth: root.filled ? 0 : root.borderWidth
        startX: root.radius
        startY: 0
        PathArc { x: 0; y: root.radius; radiusX: root.radius; radiusY: root.radius }
        PathLine { x: 0; y: root.radius - root.ringWidth }
        PathArc {
            x: root.radius - root.ringWidth
            y: 0
            radiusX: root.radius - root.ringWidth
            radiusY: root.radius - root.ringWidth
            direction: PathArc.Counterclockwise
        }
        PathLine { x: root.radius; y: 0 }
    }
    ShapePath {
        fillColor: "transparent"
        strokeColor: root.filled ? root.arrowColor : "transparent"
        strokeWidth: 2
        capStyle: ShapePath.RoundCap
        startX: root.width * 4 / 7 - 10
        startY: root.height * 4 / 7
        PathLine { x: root.width * 4 / 7; y: root.height * 4 / 7 }
        PathLine { x: root.width * 4 / 7; y: root.height * 4 / 7 - 10 }
    }
}
