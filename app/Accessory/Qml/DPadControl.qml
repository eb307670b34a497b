import QtQuick
import Perivox 1.0
import QtQuick.Controls.Basic

// Four quarter-ring buttons around one centre: pan left and right, tilt up and down.
Item {
    id: root

    property bool tiltUpEnabled: false
    property bool tiltDownEnabled: false
    property bool panLeftEnabled: false
    property bool panRightEnabled: false
    readonly property alias leftButton: leftButton
    readonly property alias upButton: upButton
    readonly property alias rightButton: rightButton
    readonly property alias downButton: downButton

    signal tiltUp(bool pressed)
    signal tiltDown(bool pressed)
    signal panLeft(bool pressed)
    signal panRight(bool pressed)

    width: 120
    height: 120
    Accessible.role: Accessible.Grouping
    Accessible.name: qsTr("Pan&Tilt Button")

    DPadButton {
        id: leftButton
        objectName: "panLeftButton"
        x: 60; y: 60; rotation: 135
        enabled: root.panLeftEnabled
        tip: qsTr("Move left")
        onMoved: function(pressed) { root.panLeft(pressed) }
    }
    DPadButton {
        id: upButton
        objectName: "tiltUpButton"
        x: 60; y: 60; rotation: 225
        enabled: root.tiltUpEnabled
        tip: qsTr("Move up")
        onMoved: function(pressed) { root.tiltUp(pressed) }
    }
    DPadButton {
        id: rightButton
        objectName: "panRightButton"
        x: 60; y: 60; rotation: 315
        enabled: root.panRightEnabled
        tip: qsTr("Move right")
        onMoved: function(pressed) { root.panRight(pressed) }
    }
    DPadButton {
        id: downButton
        objectName: "tiltDownButton"
        x: 60; y: 60; rotation: 45
        enabled: root.tiltDownEnabled
        tip: qsTr("Move down")
        onMoved: function(pressed) { root.tiltDown(pressed) }
    }
    DPadButtonBorder {
        readonly property Item focused: leftButton.activeFocus ? leftButton : upButton.activeFocus ? upButton
                                        : rightButton.activeFocus ? rightButton : downButton.activeFocus ? downButton : null
        x: 58; y: 58
        transformOrigin: Item.TopLeft
        rotation: focused ? focused.rotation : 0
        visible: focused !== null
    }
}
