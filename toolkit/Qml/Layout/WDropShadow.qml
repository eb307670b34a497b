import QtQuick
import Qt5Compat.GraphicalEffects
import Faceloom 1.0

// The shadow of the item it is declared in. It draws beside that item, not inside it, since an
// effect cannot take its own ancestor as source; layers are off on the software backend.
DropShadow {
    id: root

    property Item shadowOf: null

    horizontalOffset: 2
    verticalOffset: 2
    radius: 2
    samples: 5
    color: "#10000000"
    source: shadowOf
    visible: shadowOf !== null && Utils.supportsLayers()

    Component.onCompleted: {
        var owner = parent
        if (!owner || !owner.parent)
            return
        shadowOf = owner
        parent = owner.parent
        x = Qt.binding(function() { return owner.x })
        y = Qt.binding(function() { return owner.y })
        width = Qt.binding(function() { return owner.width })
        height = Qt.binding(function() { return owner.height })
        z = Qt.binding(function() { return owner.z - 1 })
    }
}
