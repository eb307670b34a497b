import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A slider with an automatic mode: the slider rests while automatic is on.
AccDelegateBase {
    id: root

    function sendAuto(value, stillChanging) {
        root.controller.applyAutoSetting(root.settingKey, value, root.valueType, autoSwitch.aChecked, stillChanging)
    }

    control: slider
    autoToggle: autoSwitch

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
                aChecked: root.model.auto === true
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
            onMoved: if (pressed) root.sendAuto(value, true)
            onPressedChanged: if (!pressed) root.sendAuto(value, false)
        }
    }
}
