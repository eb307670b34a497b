import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A setting row: its name, an optional description below it and a switch at the end.
Item {
    id: root

    property string settingName: ""
    property string settingDescription: ""
    property bool aChecked: false

    // The owner sets aChecked once the change it asks for has happened.
    signal toggled()

    implicitHeight: Math.max(texts.implicitHeight, settingSwitch.implicitHeight)

    Column {
        id: texts
        anchors.left: parent.left
        anchors.right: settingSwitch.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        WText {
            width: parent.width
            text: root.settingName
            textColorSetName: "label-primary-text"
            wrapMode: Text.Wrap
        }
        WText {
            width: parent.width
            visible: text !== ""
            text: root.settingDescription
            textColorSetName: "label-secondary-text"
            font: FontConstants.bodySecondary
            wrapMode: Text.Wrap
        }
    }

    WSwitch {
        id: settingSwitch
        objectName: "settingSwitch"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        aChecked: root.aChecked
        Accessible.name: root.settingDescription === "" ? root.settingName
                                                         : root.settingName + ", " + root.settingDescription
        onToggled: root.toggled()
    }
}
