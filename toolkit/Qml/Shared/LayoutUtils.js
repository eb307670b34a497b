.pragma library

// Where the item's bottom edge lies in its parent, margins included, before layout has sized it.
function bottomY(item) {
    var anchors = item.anchors
    var top = anchors ? anchors.topMargin : 0
    var bottom = anchors ? anchors.bottomMargin : 0
    return item.y + item.implicitHeight + top + bottom
}

// The item's rectangle in global (screen) coordinates.
function globalRect(item) {
    var origin = item.mapToGlobal(0, 0)
    return Qt.rect(origin.x, origin.y, item.width, item.height)
}
