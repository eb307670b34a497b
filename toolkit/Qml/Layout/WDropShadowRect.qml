import QtQuick

// A cheap shadow without effects: a faint black copy of the parent, shifted right and down.
Rectangle {
    property real offsetFactor: 0.02
    readonly property real shift: parent ? offsetFactor * Math.min(parent.width, parent.height) : 0

    color: "black"
    opacity: 0.1
    z: -1
    x: shift
    y: shift
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    radius: (parent && parent.radius !== undefined ? parent.radius : 0) + 2
}
