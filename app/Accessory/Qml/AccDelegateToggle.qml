import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A switch row. A change that reboots the accessory is asked for, not shown: the switch moves when
// the row's value does.
AccDelegateBase {
    id: root

    readonly property bool rebootRequired: model.rebootRequired === true
    readonly property var descriptions: model.descriptions !== undefined ? model.descriptions : []
    readonly property bool isOn: currentValue === "true"

    control: settingSwitch

    // A click flips the switch at once; every report of the row sets it again, also one that
    // repeats the value the switch had before the click: the accessory's answer may come merged
    // with a later change of its own, and a write may fail.
    Connections {
        target: root.model
        function onValueChanged() { settingSwitch.aChecked = root.model.value === "true" }
    }

    function moreInformation() {
        var text = qsTr("More information")
        for (var i = 0; i < descriptions.length; ++i)
            text += " " + descriptions[i].title + " " + descriptions[i].description
        return text
    }

    Column {
        width: parent.width
        spacing: 4

        Item {
            width: parent.width
            height: Math.max(title.implicitHeight, settingSwitch.implicitHeight)

            WText {
                id: title
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: root.displayName
                textColorSetName: "label-primary-text"
            }
            FlSvgResource {
                id: infoIcon
                objectName: "infoIcon"
                anchors.left: title.right
                anchors.leftMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                visible: root.descriptions.length > 0
                svgName: "info-circle-filled"
                Accessible.role: Accessible.Graphic
                Accessible.name: root.moreInformation()
            }
            WSwitch {
                id: settingSwitch
                objectName: "toggleSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                aChecked: root.isOn
                Accessible.name: root.accessibleTitle
                onToggled: {
                    if (root.rebootRequired) {
                        root.controller.applySetting(root.settingKey, root.displayName, !aChecked, root.valueType)
                        return
                    }
                    aChecked = !aChecked
                    root.controller.applySetting(root.settingKey, aChecked, root.valueType)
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
            elide: Text.ElideRight
        }
    }
}
