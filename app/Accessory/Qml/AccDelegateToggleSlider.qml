import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A slider with an automatic mode: the slider rests while automatic is on. It sends as AccSlider
// does: while dragged, on release, and once a move made with the arrow keys has rested.
AccDelegateBase {
    id: root

    property int sendDelay: 250

    function sendAuto(value, stillChanging) {
        root.controller.applyAutoSetting(root.settingKey, value, root.valueType, autoSwitch.aChecked, stillChanging)
    }

    control: slider
    autoToggle: autoSwitch

    // A click flips the automatic-mode switch at once; every report of the row sets it again, also
    // one that repeats the state from before the click.
    readonly property bool autoOn: model.auto === true
    Connections {
        target: root.model
        function onAutoChanged() { autoSwitch.aChecked = root.model.auto === true }
    }

    Column {
        width: parent.width
        spacing: 4

        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, autoSwitch.implicitHeight)
            WText {
                id: title
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: root.displayName
                textColorSetName: "label-primary-text"
            }
            WSwitch {
                id: autoSwitch
                objectName: "autoSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                aChecked: root.autoOn
                enabled: !root.privateDisabled
                Accessible.name: root.accessibleTitle
                onToggled: {
                    aChecked = !aChecked
                    root.sendAuto(slider.value, false)
                }
            }
        }
        WText {
            width: parent.width
            visible: text !== ""
            text: root.displaySubtitle
            textColorSetName: "label-secondary-text"
            font: FontConstants.bodySecondary
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }
        FlSlider {
            id: slider
            objectName: "slider"
            width: parent.width
            height: 32
            from: root.model.minValue
            to: root.model.maxValue
            stepSize: root.model.valueStepSize
            snapMode: FlSlider.SnapOnRelease
            value: Number(root.currentValue)
            enabled: !autoSwitch.aChecked
            Accessible.name: root.accessibleTitle
            readonly property bool sendPending: restingMove.running
            // As in AccSlider: an arrow key presses the slider too, but is no drag.
            property bool keyMove: false
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Left || event.key === Qt.Key_Right || event.key === Qt.Key_Up
                        || event.key === Qt.Key_Down)
                    keyMove = true
                event.accepted = false
            }
            onMoved: {
                if (pressed && !keyMove)
                    root.sendAuto(value, true)
                else
                    restingMove.restart()
            }
            onPressedChanged: {
                if (pressed)
                    return
                if (keyMove) {
                    keyMove = false
                    return
                }
                restingMove.stop()
                root.sendAuto(value, false)
            }
        }
        Timer {
            id: restingMove
            interval: root.sendDelay
            onTriggered: root.sendAuto(slider.value, false)
        }
    }
}
