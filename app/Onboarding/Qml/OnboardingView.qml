import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The sign-in page: e-mail entry while signing in, a confirmation once signed in. The hosting
// window reacts to the controller's move, close and focus signals.
Rectangle {
    id: root

    property var controller: null

    objectName: "onboardingView"
    width: 636
    height: 812
    radius: 8
    color: App.getColorSet("onboarding-window-background", App.themeMode).normal
    LayoutMirroring.enabled: Qt.application.layoutDirection === FlQt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Item {
        id: header
        objectName: "onboardingHeader"
        width: parent.width
        height: 32

        MouseArea {
            anchors.fill: parent
            onPressed: root.controller.windowPositionChanged()
        }
        WSvgIconButton {
            id: closeButton
            objectName: "onboardingCloseButton"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            iconName: "cancel-bold"
            tooltip: qsTr("Close")
            focusPolicy: FlQt.TabFocus
            onClicked: root.controller.closeWindow()
            Keys.onTabPressed: (event) => {
                if (root.controller.backButtonVisible) {
                    root.controller.focusBackButton()
                    event.accepted = true
                } else {
                    event.accepted = false
                }
            }
        }
    }

    Loader {
        objectName: "onboardingBody"
        anchors.top: header.bottom
        anchors.bottom: footer.top
        width: parent.width
        sourceComponent: root.controller && root.controller.onboardingFinished ? finishedPage : signInPage
    }

    Component {
        id: signInPage

        Column {
            objectName: "signInPage"
            spacing: 12

            Item { width: 1; height: 60 }
            WText {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 460
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("Welcome to the Varen Perivox")
                font: FontConstants.bodyPrimaryBold
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
            WText {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 460
                horizontalAlignment: Text.AlignHCenter
                text: root.controller.subtitleText
                wrapMode: Text.Wrap
                maximumLineCount: 2
            }
            // Decoded on Qt Quick's image thread, as the toolkit's images are: the page's first
            // frame does not wait for the SVG renderer and the image plug-ins it loads.
            Image {
                objectName: "signInLogo"
                anchors.horizontalCenter: parent.horizontalCenter
                height: 120
                fillMode: Image.PreserveAspectFit
                asynchronous: true
                source: "qrc:/Resources/halvo_logo.svg"
                sourceSize.height: 120
            }
            Item {
                width: 1
                height: 80
                visible: root.controller.spinnerVisible
            }
            WSpinner {
                objectName: "onboardingSpinner"
                // The spinner centres itself in its parent; in a column that would stop the column
                // from placing any of the page's items.
                anchors.centerIn: undefined
                anchors.horizontalCenter: parent.horizontalCenter
                width: 48
                height: 48
                rotateDuration: 3000
                visible: root.controller.spinnerVisible
            }
            Column {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 360
                spacing: 8
                visible: !root.controller.spinnerVisible

                WText {
                    text: "Halvo"
                    font: FontConstants.bodyPrimaryBold
                }
                WText {
                    width: parent.width
                    text: root.controller.inputTitleText
                    visible: root.controller.inputVisible
                    wrapMode: Text.Wrap
                }
                WText {
                    width: parent.width
                    text: root.controller.inputLabelText
                    visible: root.controller.inputVisible
                    wrapMode: Text.Wrap
                }
                WTextField {
                    id: emailField
                    objectName: "emailField"
                    width: parent.width
                    visible: root.controller.inputVisible
                    enabled: root.controller.controlItemsEnabled
                    placeholderText: "name@example.com"
                    focus: visible
                    onTextChanged: {
                        root.controller.emailInput = text
                        root.controller.checkEmailVaild(text)
                    }
                    onEditingFinished: root.controller.checkEmailVaild(text)
                    Keys.onReturnPressed: root.controller.primaryButtonClicked()
                    Keys.onEnterPressed: root.controller.primaryButtonClicked()
                }
                Row {
                    objectName: "inputErrorRow"
                    spacing: 6
                    visible: root.controller.inputErrorText !== ""
                    WSvgIcon {
                        width: 16
                        height: 16
                        svgName: "warning-badge-filled"
                    }
                    WText {
                        width: 338
                        text: root.controller.inputErrorText
                        wrapMode: Text.Wrap
                    }
                }
                CurvedButton {
                    objectName: "primaryButton"
                    width: parent.width
                    cornersRadius: [16, 16, 16, 16]
                    backgroundColorSetName: "button-primary-background"
                    borderColorSetName: "button-primary-background"
                    textColorSetName: "button-primary-text"
                    text: root.controller.primaryButtonText
                    enabled: root.controller.inputVisible ? root.controller.emailValid
                                                          : root.controller.controlItemsEnabled
                    onClicked: root.controller.primaryButtonClicked()
                }
                CurvedButton {
                    objectName: "skipButton"
                    width: parent.width
                    cornersRadius: [16, 16, 16, 16]
                    text: qsTr("Skip")
                    visible: root.controller.secondaryButtonVisible
                    onClicked: root.controller.closeWindow()
                }
                WSeparator {
                    width: parent.width
                    visible: root.controller.separatorVisible
                }
            }
        }
    }

    Component {
        id: finishedPage

        Column {
            objectName: "finishedPage"
            spacing: 24

            Item { width: 1; height: 60 }
            WText {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 460
                horizontalAlignment: Text.AlignHCenter
                text: qsTr("You have successfully signed in with your Halvo account.")
                wrapMode: Text.Wrap
            }
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/Resources/success_flag.svg"
            }
            CurvedButton {
                objectName: "doneButton"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 360
                cornersRadius: [16, 16, 16, 16]
                backgroundColorSetName: "button-primary-background"
                borderColorSetName: "button-primary-background"
                textColorSetName: "button-primary-text"
                text: qsTr("Done")
                onClicked: root.controller.closeWindow()
            }
        }
    }

    Item {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        height: 50 + 32

        WSvgIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: parent.top
            width: 64
            height: 32
            svgName: "varen-logo"
        }
    }
}
