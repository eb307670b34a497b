import QtQuick
import Perivox 1.0

// A slider row: sends while dragged (still changing) and on release (final).
AccDelegateBase {
    id: root

    control: accSlider.slider

    AccSlider {
        id: accSlider
        width: parent.width
        controller: root.controller
        settingKey: root.settingKey
        displayName: root.displayName
        displaySubtitle: root.displaySubtitle
        minValue: root.model.minValue
        maxValue: root.model.maxValue
        stepSize: root.model.valueStepSize
        currentValue: root.currentValue
        valueType: root.valueType
    }
}
