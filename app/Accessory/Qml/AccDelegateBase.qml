import QtQuick
import Perivox 1.0

// What every row of the settings list takes from its row and its list. Delegates never write to
// the model: they call the controller, and the row changes when the accessory has confirmed.
Item {
    id: base

    required property var model
    property var controller: null
    property var listView: null
    property Item control: null
    property Item autoToggle: null

    readonly property string settingKey: model.key !== undefined ? model.key : ""
    readonly property string displayName: model.displayName !== undefined ? model.displayName : ""
    readonly property string accessibleTitle: displayName !== "" ? displayName
                                              : (model.displaySubgroup !== undefined ? model.displaySubgroup : "")
    readonly property string displaySubtitle: model.displaySubtitle !== undefined ? model.displaySubtitle : ""
    readonly property var currentValue: model.value
    readonly property string valueType: model.valueType !== undefined ? model.valueType : ""
    readonly property bool autoDisabled: listView && listView.autoDisabledSettings
                                         ? listView.autoDisabledSettings.indexOf(settingKey) >= 0 : false
    readonly property bool privateDisabled: listView ? listView.privateMode : false
    readonly property bool disabledByController: autoDisabled || privateDisabled
    readonly property string settingHelpText: listView && listView.helpText && listView.helpText[settingKey] !== undefined
                                              ? listView.helpText[settingKey] : ""

    function showWhole() {
        if (listView && listView.positionViewAtIndex !== undefined && model.index !== undefined)
            listView.positionViewAtIndex(model.index, ListView.Contain)
    }

    width: listView && listView.itemWidth !== undefined ? listView.itemWidth : 400
    implicitHeight: childrenRect.height
    enabled: !disabledByController

    Connections {
        target: base.control
        ignoreUnknownSignals: true
        function onActiveFocusChanged() { if (base.control.activeFocus) base.showWhole() }
    }
    Connections {
        target: base.autoToggle
        ignoreUnknownSignals: true
        function onActiveFocusChanged() { if (base.autoToggle.activeFocus) base.showWhole() }
    }
}
