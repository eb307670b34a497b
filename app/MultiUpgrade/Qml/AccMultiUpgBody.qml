import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The content of the multi-device upgrade window: select-all, the accessory rows (never
// scrolling: the window grows instead), the banner and the continue button.
Column {
    id: root

    property AccMultiUpgViewController controller: null

    spacing: 16

    WButton {
        objectName: "selDeselButton"
        anchors.right: parent.right
        visible: root.controller ? root.controller.selDeselBtnVisible : false
        text: root.controller ? root.controller.selDeselBtnText : ""
        height: 28
        radius: 14
        leftPadding: 10
        rightPadding: 10
        topPadding: 0
        bottomPadding: 0
        backgroundColorSetName: "button-secondary-background"
        textColorSetName: "button-secondary-text"
        borderColorSetName: "button-secondary-border"
        onClicked: root.controller.onSelDeselButtonClicked()
    }

    ListView {
        id: list
        objectName: "accessoryList"
        width: root.width
        height: contentHeight
        interactive: false
        spacing: 16
        model: root.controller ? root.controller.getModel() : null
        delegate: AccMultiUpgListDelegate {
            width: list.width
        }
    }

    AccMultiUpgBanner {
        objectName: "alertBanner"
        width: root.width
        backgroundColorSetName: root.controller ? root.controller.bannerBackground : ""
        iconName: root.controller ? root.controller.bannerImage : ""
        text: root.controller ? root.controller.bannerText : ""
        textColorSetName: root.controller ? root.controller.bannerTextColor : ""
    }

    WButton {
        objectName: "continueButton"
        anchors.right: parent.right
        visible: root.controller ? root.controller.continueBtnVisible : false
        enabled: root.controller ? root.controller.continueBtnEnable : false
        text: root.controller ? root.controller.continueBtnText : ""
        height: 32
        radius: 16
        topPadding: 0
        bottomPadding: 0
        backgroundColorSetName: "button-primary-background"
        textColorSetName: "button-primary-text"
        onClicked: root.controller.onContinueButtonClicked()
    }
}
