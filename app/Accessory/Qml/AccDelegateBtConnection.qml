import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The Bluetooth link between the USB-C adapter and its headset, with the one action it allows.
AccDelegateBase {
    id: root

    readonly property bool pairing: currentValue === "Pairing"
    readonly property bool paired: currentValue !== "StartPair" && !pairing

    control: actionButton

    Column {
        width: parent.width
        spacing: 8

        WText {
            text: qsTr("Connection")
            textColorSetName: "label-primary-text"
            Accessible.description: qsTr("To connect, please ensure the USB-C Adapter and headset are both in pairing mode.")
        }
        WText {
            width: parent.width
            text: qsTr("Pair your headset with a USB adapter via Bluetooth® to optimize music and call quality.")
            textColorSetName: "label-secondary-text"
            font: FontConstants.bodySecondary
            elide: Text.ElideRight
        }
        Rectangle {
            width: parent.width
            height: 64
            radius: 8
            color: App.getColorSet("hv-general-list-background", App.themeMode).normal

            FlSvgResource {
                id: linkIcon
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 24
                height: 24
                svgName: root.paired ? "headset-bold" : "adapter-paired-indicator"
            }
            Column {
                anchors.left: linkIcon.right
                anchors.leftMargin: 12
                anchors.right: actionButton.left
                anchors.verticalCenter: parent.verticalCenter
                WText {
                    objectName: "linkName"
                    text: root.paired ? String(root.currentValue) : qsTr("Ready to connect")
                    textColorSetName: "label-primary-text"
                }
                WText {
                    objectName: "linkState"
                    text: root.paired ? qsTr("Paired with Varen USB-C Adapter") : qsTr("Not paired")
                    textColorSetName: "label-secondary-text"
                    font: FontConstants.bodySecondary
                }
            }
            FlPillButton {
                id: actionButton
                objectName: "linkButton"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                buttonSize: FlButtonSize.S
                buttonStyle: root.paired ? FlButtonStyle.Secondary : FlButtonStyle.Primary
                enabled: !root.pairing
                text: root.paired ? qsTr("Disconnect") : (root.pairing ? qsTr("Pairing...") : qsTr("Start pair"))
                onClicked: root.controller.applySetting(root.settingKey, root.currentValue, root.valueType, false)
            }
        }
    }
}
