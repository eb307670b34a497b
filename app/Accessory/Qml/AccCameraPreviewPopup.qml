import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A balloon pointing down at what it explains; popup(text) shows it for 1500 ms.
Item {
    id: root

    readonly property int arrowSize: 8
    readonly property alias text: label.text
    readonly property alias hideTimer: hideTimer
    readonly property color backgroundColor: App.getColorSet("combobox-background", App.themeMode).normal
    readonly property color borderColor: App.getColorSet("combobox-border", App.themeMode).normal

    function popup(text) {
        label.text = text
        visible = true
        hideTimer.restart()
    }

    visible: false
    width: label.implicitWidth + 24
    height: arrowSize + label.implicitHeight + 24

    Rectangle {
        id: body
        width: parent.width
        height: parent.height - root.arrowSize
        radius: 12
        color: root.backgroundColor
        border.color: root.borderColor
    }
    Rectangle {
        // The arrow: a square turned on its corner, half of it under the body.
        width: root.arrowSize * 1.414
        height: width
        rotation: 45
        x: (root.width - width) / 2
        y: body.height - height / 2
        color: root.backgroundColor
        border.color: root.borderColor
        z: -1
    }
    Rectangle {
        // Hides the arrow's border inside the body.
        width: root.arrowSize * 2
        height: 2
        x: (root.width - width) / 2
        y: body.height - 2
        color: root.backgroundColor
    }
    WText {
        id: label
        objectName: "balloonText"
        x: 12
        y: 12
        textColorSetName: "text-primary"
    }
    Timer {
        id: hideTimer
        interval: 1500
        onTriggered: root.visible = false
    }
}
