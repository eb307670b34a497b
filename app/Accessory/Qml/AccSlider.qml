import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A titled slider of one setting. While the handle is pressed every change is sent as still
// changing; the release sends the final value. Changes that do not come from the handle send
// nothing.
Column {
    id: root

    property var controller: null
    property string settingKey: ""
    property string displayName: ""
    property string displaySubtitle: ""
    property var currentValue: 0
    property int minValue: 0
    property int maxValue: 100
    property int stepSize: 1
    property string valueType: ""
    readonly property alias slider: slider

    signal sliderValueChanged(int newValue)
    signal sliderFocusChanged(bool focused)

    // The share of the range, so that a range not starting at 0 reads right; an empty range reads 0.
    function percentText(value) {
        var range = maxValue - minValue
        var percent = range === 0 ? 0 : Math.round((value - minValue) / range * 100)
        return qsTr("%1 percent").arg(percent)
    }

    function send(value, stillChanging) {
        if (controller)
            controller.applySetting(settingKey, value, valueType, stillChanging)
        if (!stillChanging) {
            App.updateAccessibility(slider, percentText(value))
            sliderValueChanged(value)
        }
    }

    function setSliderValue(newValue) {
        if (slider.value === newValue)
            return
        slider.value = newValue
        send(newValue, false)
    }

    // The slider keeps a value clamped to the range it had when the value arrived; a range that
    // arrives later must not leave the row's value cut to the old one.
    function followRowValue() {
        slider.value = Qt.binding(function() { return Number(root.currentValue) })
    }

    onMinValueChanged: followRowValue()
    onMaxValueChanged: followRowValue()
    spacing: 4

    WText {
        width: parent.width
        visible: text !== ""
        text: root.displayName
        textColorSetName: "label-primary-text"
        elide: Text.ElideRight
    }
    WText {
        width: parent.width
        visible: text !== ""
        text: root.displaySubtitle
        textColorSetName: "label-secondary-text"
        font: FontConstants.bodySecondary
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }
    FlSlider {
        id: slider
        objectName: "slider"
        width: parent.width
        height: 32
        from: root.minValue
        to: root.maxValue
        stepSize: root.stepSize
        snapMode: FlSlider.SnapOnRelease
        value: Number(root.currentValue)
        Accessible.name: root.displayName
        Accessible.description: root.percentText(value)
        onMoved: {
            if (pressed)
                root.send(value, true)
        }
        onPressedChanged: {
            if (!pressed)
                root.send(value, false)
        }
        onActiveFocusChanged: root.sliderFocusChanged(activeFocus)
    }
}
