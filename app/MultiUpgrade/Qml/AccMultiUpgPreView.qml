import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The prompt that offers firmware for the attached accessories, in the screen's corner.
WRectangle {
    id: root

    property AccMultiUpgPreViewController controller: null
    readonly property bool severalAccessories: controller
                                               && controller.accToUpgImage === "qrc:/Resources/accessory-multiple-avatar.png"

    width: 332
    // The window sizes itself to the root and sizes the root to itself, which would end a plain
    // binding at the first resize: the content's height is handed on whenever it changes.
    implicitHeight: column.implicitHeight
    height: implicitHeight
    onImplicitHeightChanged: height = implicitHeight
    backgroundColorSetName: "modal-primary-background"
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    Accessible.role: Accessible.Dialog
    Accessible.name: controller ? controller.windowTitleText : ""

    Column {
        id: column
        width: root.width
        spacing: 12

        CommonTitleBar {
            width: column.width
            titleText: root.controller ? root.controller.windowTitleText : ""
        }

        Column {
            id: body
            width: 300
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            bottomPadding: 16

            Row {
                width: body.width
                spacing: 12

                Image {
                    id: picture
                    objectName: "accessoryImage"
                    width: root.severalAccessories ? 32 : 48
                    height: width
                    sourceSize: Qt.size(width, height)
                    source: root.controller ? root.controller.accToUpgImage : ""
                    fillMode: Image.PreserveAspectFit
                }

                Column {
                    width: body.width - picture.width - 12
                    spacing: 8

                    WText {
                        objectName: "accessoryTitle"
                        width: parent.width
                        text: root.controller ? root.controller.accToUpgTitleText : ""
                        font: FontConstants.bodyPrimary
                        textColorSetName: "label-primary-text"
                        wrapMode: Text.Wrap
                        lineHeight: 1.1
                    }
                    WText {
                        objectName: "accessorySubtitle"
                        width: parent.width
                        text: root.controller ? root.controller.accToUpgSubtitleText : ""
                        font: FontConstants.bodySecondary
                        textColorSetName: "label-secondary-text"
                        wrapMode: Text.Wrap
                        lineHeight: 1.1
                    }
                    AccMultiUpgProgressBar {
                        objectName: "preAlertProgress"
                        visible: root.controller ? root.controller.showPercentage : false
                        x: 12
                        width: parent.width - 24
                        value: root.controller ? root.controller.upgradePercentage : 0
                    }
                }
            }

            AccMultiUpgBanner {
                objectName: "preAlertBanner"
                visible: root.controller ? root.controller.bannerVisible : false
                width: body.width
                promptStyle: true
                backgroundColorSetName: root.controller ? root.controller.bannerBackground : ""
                iconName: root.controller ? root.controller.bannerImage : ""
                text: root.controller ? root.controller.bannerText : ""
                textColorSetName: root.controller ? root.controller.bannerTextColor : ""
            }

            Row {
                anchors.right: parent.right
                spacing: 8

                WButton {
                    objectName: "preAlertPrimaryButton"
                    visible: root.controller ? root.controller.primaryBtnVisible : false
                    enabled: root.controller ? root.controller.primaryBtnEnable : false
                    text: root.controller ? root.controller.primaryBtnText : ""
                    height: 32
                    radius: 16
                    topPadding: 0
                    bottomPadding: 0
                    backgroundColorSetName: "button-primary-background"
                    textColorSetName: "button-primary-text"
                    onClicked: root.controller.onPrimaryButtonClicked()
                }
                AccMultiUpgMenuButton {
                    objectName: "preAlertMenuButton"
                    controller: root.controller
                    visible: root.controller ? root.controller.secondaryBtnVisible : false
                    text: root.controller ? root.controller.secondaryBtnText : ""
                    height: 32
                    radius: 16
                }
            }
        }
    }
}
