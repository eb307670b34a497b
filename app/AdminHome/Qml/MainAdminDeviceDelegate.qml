import QtQuick
import QtQuick.Controls.Basic
import Faceloom 1.0
import Perivox 1.0

// One camera row: a check button over the row, its picture (or a check mark while checked), name,
// serial and status; while an upgrade runs the row fills from the left and it cannot be toggled.
AbstractButton {
    id: root

    required property int index
    required property string deviceSerial
    required property string deviceName
    required property string deviceImage
    required property bool deviceChecked
    required property string deviceStatusIconName
    required property string deviceStatusIconColorSetName
    required property int deviceUpgradePercentage
    required property string deviceUpgradeIconName
    required property string deviceUpgradeIconColorSetName
    readonly property bool upgrading: deviceUpgradePercentage !== -1
    property bool showUpgradeResult: false

    objectName: "adminDevice_" + deviceSerial
    height: 60
    checkable: true
    checked: deviceChecked
    enabled: !upgrading
    onToggled: ListView.view.model.setData(ListView.view.model.index(index, 0), checked, MainAdminDeviceListModel.DeviceChecked)
    Accessible.name: deviceName + ", S/N: " + deviceSerial

    onDeviceUpgradeIconNameChanged: {
        showUpgradeResult = deviceUpgradeIconName !== ""
        if (showUpgradeResult)
            resultTimer.restart()
    }
    Timer {
        id: resultTimer
        interval: 3000
        onTriggered: root.showUpgradeResult = false
    }

    background: Rectangle {
        radius: 8
        color: App.getColorSet("modal-primary-background", App.themeMode).normal
        Rectangle {
            visible: root.upgrading
            width: parent.width * Math.max(0, root.deviceUpgradePercentage) / 100
            height: parent.height
            radius: 8
            color: App.getColorSet("admin-progress-cursor", App.themeMode).normal
            opacity: 0.2
        }
    }

    contentItem: Item {
        Image {
            id: picture
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 48
            height: 48
            sourceSize: Qt.size(width, height)
            visible: !root.checked
            source: root.deviceImage
            fillMode: Image.PreserveAspectFit
        }
        WSvgIcon {
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            visible: root.checked
            svgName: "check-bold"
            svgColorSetName: "text-primary"
        }
        Column {
            x: 72
            anchors.verticalCenter: parent.verticalCenter
            Text { text: root.deviceName; font: FontConstants.bodyPrimary
                   color: App.getColorSet("text-primary", App.themeMode).normal }
            Text { text: "S/N: " + root.deviceSerial; font: FontConstants.bodySecondary
                   color: App.getColorSet("text-secondary", App.themeMode).normal }
        }
        BusyIndicator {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 24
            height: 24
            visible: root.upgrading
            running: visible
        }
        WSvgIcon {
            objectName: "statusIcon"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            visible: !root.upgrading && svgName !== ""
            svgName: root.showUpgradeResult ? root.deviceUpgradeIconName : root.deviceStatusIconName
            svgColorSetName: root.showUpgradeResult ? root.deviceUpgradeIconColorSetName
                                                    : root.deviceStatusIconColorSetName
        }
    }
}
