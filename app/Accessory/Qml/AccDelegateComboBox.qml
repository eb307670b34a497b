import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A drop-down row. A language is asked for first and the old choice stays shown until the
// accessory has changed language.
AccDelegateBase {
    id: root

    readonly property var options: model.possibleValues !== undefined ? model.possibleValues : []

    function indexOfValue(value) {
        for (var i = 0; i < options.length; ++i)
            if (String(options[i].value) === String(value))
                return i
        return -1
    }

    control: comboBox
    onCurrentValueChanged: comboBox.currentIndex = indexOfValue(currentValue)

    Column {
        width: parent.width
        spacing: 4

        WText {
            width: parent.width
            visible: text !== ""
            text: root.displayName
            textColorSetName: "label-primary-text"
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
        FlComboBox {
            id: comboBox
            objectName: "comboBox"
            width: Math.min(parent.width, 280)
            model: root.options
            textRole: "text"
            valueRole: "value"
            enabled: root.model.itemEnabled !== false
            Accessible.name: root.accessibleTitle
            Component.onCompleted: currentIndex = root.indexOfValue(root.currentValue)
            onActivated: function(index) {
                var chosen = root.options[index].value
                if (root.settingKey.indexOf("Language") >= 0) {
                    currentIndex = root.indexOfValue(root.currentValue)
                    root.controller.applySetting(root.settingKey, root.displayName, chosen, root.valueType)
                    return
                }
                root.controller.applySetting(root.settingKey, chosen, root.valueType)
            }
        }
        WText {
            objectName: "helpText"
            width: parent.width
            visible: text !== ""
            text: root.settingHelpText
            textColorSetName: "label-secondary-text"
            font: FontConstants.bodySecondary
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }
}
