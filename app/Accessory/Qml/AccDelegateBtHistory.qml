import QtQuick
import Faceloom 1.0
import Perivox 1.0

// Headsets paired before, each with a connect and a forget button.
AccDelegateBase {
    id: root

    readonly property var names: model.possibleValues !== undefined ? model.possibleValues : []
    readonly property bool itemEnabled: model.itemEnabled !== false

    Column {
        width: parent.width
        spacing: 8

        WText {
            text: qsTr("History")
            textColorSetName: "label-primary-text"
        }
        Repeater {
            model: root.names
            Rectangle {
                readonly property string name: typeof modelData === "object" ? String(modelData.value) : String(modelData)
                readonly property bool connecting: String(root.currentValue) === name
                width: parent.width
                height: 64
                radius: 8
                color: App.getColorSet("hv-general-list-background", App.themeMode).normal

                FlSvgResource {
                    id: icon
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24
                    svgName: "headset-bold"
                }
                Column {
                    anchors.left: icon.right
                    anchors.leftMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    WText { text: parent.parent.name; textColorSetName: "label-primary-text" }
                    WText { text: qsTr("Disconnected"); textColorSetName: "label-secondary-text"; font: FontConstants.bodySecondary }
                }
                FlPillButton {
                    objectName: "connectButton" + index
                    anchors.right: forget.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    buttonSize: FlButtonSize.S
                    buttonStyle: FlButtonStyle.Secondary
                    text: parent.connecting ? qsTr("Connecting...") : qsTr("Connect")
                    enabled: !parent.connecting && root.itemEnabled
                    onClicked: root.controller.applySetting(root.settingKey, parent.name, root.valueType, false)
                }
                FlRoundButton {
                    id: forget
                    objectName: "forgetButton" + index
                    anchors.right: parent.right
                    anchors.rightMargin: 12
                    anchors.verticalCenter: parent.verticalCenter
                    buttonIcon: "delete-bold"
                    buttonStyle: FlButtonStyle.Ghost
                    buttonSize: FlButtonSize.S
                    Accessible.name: qsTr("Forget %1").arg(parent.name)
                    onClicked: root.controller.applySetting(root.model.multi1Key, parent.name, root.valueType, false)
                }
            }
        }
    }
}
