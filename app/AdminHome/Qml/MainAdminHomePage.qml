import QtQuick
import QtQuick.Controls.Basic
import Faceloom 1.0
import Perivox 1.0

// The administrator home page: the connected cameras with check boxes and the three actions on the
// checked ones. Decisions are the controller's; the page shows its flags.
Rectangle {
    id: root

    property var controller: null
    readonly property var deviceModel: controller ? controller.deviceListModel() : null
    readonly property alias selectButton: selectButton
    readonly property alias firmwareButton: firmwareButton
    readonly property alias secureButton: secureButton
    readonly property alias resetButton: resetButton
    readonly property alias deviceList: deviceList

    objectName: "mainAdminHomePage"
    radius: 12
    gradient: Gradient {
        GradientStop { position: 0; color: App.getColorSet("admin-home-top-background", App.themeMode).normal }
        GradientStop { position: 1; color: App.getColorSet("admin-home-bottom-background", App.themeMode).normal }
    }

    Row {
        id: actions
        x: 16
        y: 16
        width: parent.width - 32
        height: 36
        layoutDirection: Qt.LeftToRight

        FlPillButton {
            id: selectButton
            buttonStyle: FlButtonStyle.Secondary
            buttonSize: FlButtonSize.S
            objectName: "selectButton"
            text: root.controller ? root.controller.selDeselBtnText : ""
            onClicked: root.controller.selDeselButtonClicked()
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 16
        y: 16
        spacing: 8

        component ActionButton: FlPillButton {
            property string iconName: ""
            leftIcon: iconName
            buttonStyle: FlButtonStyle.Secondary
            buttonSize: FlButtonSize.S
        }

        ActionButton {
            id: firmwareButton
            objectName: "firmwareButton"
            text: qsTr("Firmware")
            iconName: "arrow-down-tail-circle"
            enabled: root.controller ? root.controller.upgradeEnabled : false
            onClicked: root.controller.updateFirmwareButtonClicked()
        }
        ActionButton {
            id: secureButton
            objectName: "secureButton"
            text: qsTr("Secure Access")
            iconName: "shield-lock"
            enabled: root.controller ? root.controller.secureEnabled : false
            onClicked: root.controller.secureButtonClicked()
        }
        ActionButton {
            id: resetButton
            objectName: "resetButton"
            text: qsTr("Factory Reset")
            iconName: "dot-reset"
            enabled: root.controller ? root.controller.resetEnabled : false
            onClicked: root.controller.factoryResetButtonClicked()
        }
    }

    Row {
        id: banner
        objectName: "upgradeBanner"
        anchors.top: actions.bottom
        anchors.topMargin: 12
        x: 16
        spacing: 8
        visible: root.controller ? root.controller.upgradeBannerVisible : false
        height: visible ? 24 : 0
        WSvgIcon { width: 16; height: 16; svgName: "info-badge-filled"; svgColorSetName: "banner-error-text" }
        Text {
            text: qsTr("Secure Access requires a firmware update.")
            color: App.getColorSet("text-primary", App.themeMode).normal
            font: FontConstants.bodySecondary
        }
    }

    ListView {
        id: deviceList
        objectName: "deviceList"
        anchors.top: banner.bottom
        anchors.topMargin: 12
        anchors.bottom: parent.bottom
        x: 16
        width: parent.width - 32
        spacing: 12
        clip: true
        keyNavigationWraps: true
        model: root.deviceModel
        delegate: MainAdminDeviceDelegate { width: deviceList.width }
    }

    Column {
        objectName: "emptyState"
        anchors.centerIn: parent
        spacing: 12
        visible: deviceList.count === 0
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 320
            height: 180
            sourceSize: Qt.size(width, height)
            fillMode: Image.PreserveAspectFit
            source: "qrc:/Resources/home_page_background.png"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("Connect devices via USB or Bluetooth")
            color: App.getColorSet("text-primary", App.themeMode).normal
            font: FontConstants.bodyPrimary
        }
    }
}
