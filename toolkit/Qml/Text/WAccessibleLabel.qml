import QtQuick
import Faceloom 1.0

// Read out by the screen reader as soon as it has something to say.
WLabel {
    id: root

    function announce() {
        if (root.visible && root.text !== "")
            Utils.sayAccessible(root)
    }

    onTextChanged: announce()
    onVisibleChanged: announce()
}
