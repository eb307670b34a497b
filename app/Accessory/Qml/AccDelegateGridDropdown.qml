import QtQuick
import Faceloom 1.0
import Perivox 1.0

// Field of view with the preview's resolution and frame rate: three drop-downs in two columns.
AccDelegateBase {
    id: root

    readonly property var entries: [
        {"key": settingKey, "title": displayName, "options": model.possibleValues || [], "value": currentValue,
         "type": valueType},
        {"key": model.multi1Key || "", "title": model.multi1DisplayName || "", "options": model.Multi1possibleValues || [],
         "value": model.multi1Value, "type": model.multi1ValueType || ""},
        {"key": model.multi2Key || "", "title": model.multi2DisplayName || "", "options": model.Multi2possibleValues || [],
         "value": model.multi2Value, "type": model.multi2ValueType || ""}
    ]

    function indexIn(options, value) {
        for (var i = 0; i < options.length; ++i)
            if (String(options[i].value) === String(value))
                return i
        return -1
    }

    Grid {
        width: parent.width
        columns: 2
        columnSpacing: 16
        rowSpacing: 8

        Repeater {
            model: root.entries
            Column {
                visible: modelData.key !== ""
                width: (root.width - 16) / 2
                spacing: 4
                WText { text: modelData.title; textColorSetName: "label-primary-text" }
                FlComboBox {
                    objectName: "gridComboBox" + index
                    width: parent.width
                    model: modelData.options
                    textRole: "text"
                    valueRole: "value"
                    currentIndex: root.indexIn(modelData.options, modelData.value)
                    Accessible.name: modelData.title
                    onActivated: function(i) {
                        root.controller.applySetting(modelData.key, modelData.options[i].value, modelData.type)
                    }
                    Connections {
                        target: root.listView
                        ignoreUnknownSignals: true
                        function onMovementStarted() { parent.popup.close() }
                    }
                }
            }
        }
    }
}
