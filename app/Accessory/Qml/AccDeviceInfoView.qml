import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// The information page of the selected accessory: its banner, its facts with the firmware update,
// the beta switch, the online guide and the collection of its logs.
Column {
    id: root

    property AccContentController controller: null
    readonly property var deviceMap: controller ? controller.deviceInfo : ({})
    // Read again whenever the page is rebuilt: the model decides both.
    readonly property string helpLink: controller && deviceMap ? controller.getHelpLink() : ""
    readonly property string helpDescription: controller && deviceMap ? controller.getHelpLinkDescription() : ""

    spacing: 16

    CommonBanner {
        objectName: "deviceInfoBanner"
        width: root.width
        visible: root.deviceMap.bannerVisible === true
        bannerText: root.deviceMap.bannerText !== undefined ? root.deviceMap.bannerText : ""
    }

    AccDeviceInfoBlock {
        objectName: "deviceInfoBlock"
        width: root.width
        controller: root.controller
        deviceMap: root.deviceMap
    }

    Column {
        objectName: "betaSection"
        width: root.width
        spacing: 8
        visible: root.controller ? root.controller.betaChannelSettingVisible : false

        WText {
            leftPadding: 0
            rightPadding: 0
            width: parent.width
            text: root.controller ? root.controller.betaChannelSetting.title : ""
            font: FontConstants.header
            textColorSetName: "text-primary"
            elide: Text.ElideRight
        }
        CommonSettingSwitch {
            objectName: "betaSwitch"
            width: parent.width
            settingName: root.controller ? root.controller.betaChannelSetting.caption : ""
            aChecked: root.controller ? root.controller.betaChannelEnabled : false
            onToggled: root.controller.setBetaChannelEnabled(!root.controller.betaChannelEnabled, true)
        }
        WText {
            leftPadding: 0
            rightPadding: 0
            width: parent.width
            text: root.controller ? root.controller.betaChannelSetting.description : ""
            textColorSetName: "text-secondary"
            wrapMode: Text.Wrap
        }
    }

    Column {
        objectName: "guideSection"
        width: root.width
        spacing: 8
        topPadding: 20
        bottomPadding: 20
        visible: root.helpLink !== ""

        WText {
            leftPadding: 0
            rightPadding: 0
            width: parent.width
            text: qsTr("Product guide")
            font: FontConstants.header
            textColorSetName: "text-primary"
        }
        WText {
            leftPadding: 0
            rightPadding: 0
            width: parent.width
            text: root.helpDescription
            textColorSetName: "text-secondary"
            wrapMode: Text.Wrap
        }
        AccInfoButton {
            objectName: "helpCenterButton"
            leftIcon: "pop-out-bold"
            text: qsTr("Help center")
            Accessible.role: Accessible.Link
            onClicked: Qt.openUrlExternally(root.helpLink)
        }
    }

    Column {
        objectName: "logSection"
        width: root.width
        spacing: 8
        visible: root.controller ? root.controller.logCollectionVisible : false

        WText {
            leftPadding: 0
            rightPadding: 0
            width: parent.width
            text: qsTr("Log File")
            font: FontConstants.header
            textColorSetName: "text-primary"
        }
        WText {
            leftPadding: 0
            rightPadding: 0
            width: parent.width
            text: qsTr("Collecting log file takes few minutes.")
            textColorSetName: "text-secondary"
            wrapMode: Text.Wrap
        }
        AccSelectCopyReadonlyText {
            objectName: "logFolderText"
            width: parent.width
            contentText: root.controller ? root.controller.accessoryLogPath : ""
        }
        Row {
            spacing: 8
            AccInfoButton {
                objectName: "collectLogButton"
                enabled: root.controller ? root.controller.collectLogBtnEnabled : false
                text: root.controller ? root.controller.collectLogBtnText : ""
                onClicked: root.controller.collectLogButtonClicked(root.deviceMap.serial)
            }
            AccInfoButton {
                objectName: "changeLocationButton"
                enabled: root.controller ? root.controller.collectLogBtnEnabled : false
                text: qsTr("Change location")
                onClicked: root.controller.changeLocationButtonClicked()
            }
        }
    }
}
