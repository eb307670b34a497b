import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The thin progress bar of an accessory being upgraded, 0 to 100.
WRectangle {
    id: root

    property int value: 0

    height: 4
    radius: 2
    backgroundColorSetName: "spinner-progress-track"
    Accessible.role: Accessible.ProgressBar
    Accessible.name: value + "%"

    WRectangle {
        objectName: "progressFill"
        width: parent.width * Math.max(0, Math.min(100, root.value)) / 100
        height: parent.height
        radius: 2
        backgroundColorSetName: "spinner-progress-cursor"
    }
}
