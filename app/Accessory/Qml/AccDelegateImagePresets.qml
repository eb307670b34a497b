import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The camera's image presets: a preset drop-down over four sliders, which only Custom lets the user
// move. The user's own slider values are remembered here and stored per accessory.
AccDelegateBase {
    id: root

    readonly property var presets: [
        {"value": [0, 128, 128, 130, 128], "text": controller ? controller.imagePresetNatural : ""},
        {"value": [1, 200, 200, 130, 128], "text": controller ? controller.imagePresetVibrant : ""},
        {"value": [2, -1, -1, -1, -1], "text": controller ? controller.imagePresetCustom : ""}
    ]
    readonly property var suffixes: ["-customImageContrast", "-customImageSaturation", "-customImageBrightness",
                                     "-customImageSharpness"]
    readonly property bool custom: presetBox.currentIndex === 2
    property var userValues: [-1, -1, -1, -1]

    function updateSliders() {
        var sliders = [slider1, slider2, slider3, slider4]
        var stored = [model.multi1UserValue, model.multi2UserValue, model.multi3UserValue, model.multi4UserValue]
        for (var i = 0; i < 4; ++i) {
            var target
            if (custom)
                target = userValues[i] !== -1 ? userValues[i] : Number(stored[i])
            else
                target = presets[presetBox.currentIndex].value[i + 1]
            sliders[i].setSliderValue(target)
        }
    }

    function remember(i, value) {
        if (!custom)
            return
        var values = userValues.slice()
        values[i] = value
        userValues = values
        controller.saveUserImagePreset(suffixes[i], String(value))
    }

    control: presetBox

    Column {
        width: parent.width
        spacing: 8

        WText {
            width: parent.width
            text: root.controller ? root.controller.imagePresetsTitle : ""
            textColorSetName: "label-primary-text"
        }
        WText {
            width: parent.width
            text: root.controller ? root.controller.imagePresetsSubtitle : ""
            textColorSetName: "label-secondary-text"
            font: FontConstants.bodySecondary
            wrapMode: Text.Wrap
        }
        FlComboBox {
            id: presetBox
            objectName: "presetBox"
            width: Math.min(parent.width, 280)
            model: root.presets
            textRole: "text"
            Accessible.name: root.controller ? root.controller.imagePresetsTitle : ""
            Component.onCompleted: {
                currentIndex = Math.max(0, Math.min(2, parseInt(root.currentValue)))
                root.updateSliders()
            }
            onActivated: function(index) {
                root.controller.saveUserImagePreset("-customImageIndex", String(index))
                root.updateSliders()
            }
        }
        AccSlider {
            id: slider1
            objectName: "contrastSlider"
            width: parent.width
            enabled: root.custom
            controller: root.controller
            settingKey: root.model.multi1Key || ""
            displayName: root.model.multi1DisplayName || ""
            minValue: root.model.multi1MinValue || 0
            maxValue: root.model.multi1MaxValue || 0
            stepSize: root.model.multi1StepSize || 1
            currentValue: root.model.multi1Value
            valueType: root.model.multi1ValueType || ""
            onSliderValueChanged: function(v) { root.remember(0, v) }
        }
        AccSlider {
            id: slider2
            objectName: "saturationSlider"
            width: parent.width
            enabled: root.custom
            controller: root.controller
            settingKey: root.model.multi2Key || ""
            displayName: root.model.multi2DisplayName || ""
            minValue: root.model.multi2MinValue || 0
            maxValue: root.model.multi2MaxValue || 0
            stepSize: root.model.multi2StepSize || 1
            currentValue: root.model.multi2Value
            valueType: root.model.multi2ValueType || ""
            onSliderValueChanged: function(v) { root.remember(1, v) }
        }
        AccSlider {
            id: slider3
            objectName: "brightnessSlider"
            width: parent.width
            enabled: root.custom
            controller: root.controller
            settingKey: root.model.multi3Key || ""
            displayName: root.model.multi3DisplayName || ""
            minValue: root.model.multi3MinValue || 0
            maxValue: root.model.multi3MaxValue || 0
            stepSize: root.model.multi3StepSize || 1
            currentValue: root.model.multi3Value
            valueType: root.model.multi3ValueType || ""
            onSliderValueChanged: function(v) { root.remember(2, v) }
        }
        AccSlider {
            id: slider4
            objectName: "sharpnessSlider"
            width: parent.width
            enabled: root.custom
            controller: root.controller
            settingKey: root.model.multi4Key || ""
            displayName: root.model.multi4DisplayName || ""
            minValue: root.model.multi4MinValue || 0
            maxValue: root.model.multi4MaxValue || 0
            stepSize: root.model.multi4StepSize || 1
            currentValue: root.model.multi4Value
            valueType: root.model.multi4ValueType || ""
            onSliderValueChanged: function(v) { root.remember(3, v) }
        }
    }
}
