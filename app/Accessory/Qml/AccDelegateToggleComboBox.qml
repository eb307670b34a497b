import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A drop-down with an automatic mode: while automatic, the drop-down is off and reads "Automatic".
AccDelegateBase {
    id: root

    readonly property var options: model.possibleValues !== undefined ? model.possibleValues : []
    readonly property bool automatic: autoSwitch.aChecked

    function indexOfValue(value) {
        for (var i = 0; i < options.length; ++i)
            if (String(options[i].value) === String(value))
                return i
        return -1
    }

    control: comboBox

    // A click flips the automatic-mode switch at once; every report of the row sets it again, also
    // one that repeats the state from before the click.
    readonly property bool autoOn: model.auto === true
    Connections {
        target: root.model
        function onAutoChanged() { autoSwitch.aChecked = root.model.auto === true }
    }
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
                aChecked: root.autoOn
                enabled: !root.privateDisabled
                Accessible.name: root.accessibleTitle
                onToggled: {
                    aChecked = !aChecked
                    root.controller.applyAutoSetting(root.settingKey, comboBox.currentText, root.valueType, aChecked)
                }
            }
        }
        FlComboBox {
            id: comboBox
            objectName: "comboBox"
            width: Math.min(parent.width, 280)
            model: root.options
            textRole: "text"
            valueRole: "value"
            enabled: !root.automatic
            displayText: root.automatic || root.autoDisabled ? qsTr("Automatic") : String(root.currentValue)
            Accessible.name: root.accessibleTitle
            Component.onCompleted: {
                var found = root.indexOfValue(root.currentValue)
                currentIndex = found < 0 && root.automatic && root.options.length > 0 ? 0 : found
            }
            onActivated: function(index) {
                root.controller.applyAutoSetting(root.settingKey, root.options[index].value, root.valueType,
                                                 root.automatic)
            }
        }
    }
}
