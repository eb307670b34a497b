import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// The administrator activation dialog: sets a new code (Continue, then Confirm) or, in
// verification mode, checks one. The window closes once a new code was stored.
Rectangle {
    id: root

    property var controller: null
    readonly property bool verifying: controller ? controller.verificationMode : false
    readonly property bool entered: controller ? controller.activationCodeEntered : false
    readonly property bool failed: controller ? (verifying ? !controller.verificationPassed
                                                           : !entered && !controller.activationCodeValid) : false
    readonly property alias codeField: codeField
    readonly property alias primaryButton: primaryButton
    readonly property alias hint: hint
    readonly property alias titleText: titleText

    function closeWindow() {
        if (root.Window.window)
            root.Window.window.close()
    }

    objectName: "adminActivation"
    width: 592
    height: 738
    color: App.getColorSet("modal-primary-background", App.themeMode).normal
    Accessible.role: Accessible.Dialog
    Accessible.name: "Admin activation dialog"

    Keys.onEscapePressed: closeWindow()

    Connections {
        target: root.controller
        function onActivationFinishedChanged() { root.closeWindow() }
    }

    Item {
        id: header
        width: parent.width
        height: 32
        WMoveWindowArea { anchors.fill: parent }
        WSvgIconButton {
            objectName: "closeButton"
            anchors.right: parent.right
            width: 32
            height: 32
            iconName: "cancel-bold"
            iconWidth: 16
            iconHeight: 16
            backgroundColorSetName: "globalHeader-closeButton-background"
            iconColorSetName: "globalHeader-closeButton-text"
            Accessible.name: qsTr("Close")
            onClicked: root.closeWindow()
        }
    }

    Column {
        anchors.top: header.bottom
        anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: 373
        spacing: 16

        Text {
            id: titleText
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.verifying ? qsTr("Security Verification") : qsTr("Admin Mode Activation")
            font: FontConstants.header
            color: App.getColorSet("text-primary", App.themeMode).normal
        }
        WSvgIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 100
            height: 100
            svgName: root.entered ? "warning-regular" : "admin"
            svgColorSetName: root.entered ? "banner-warning-text" : "text-primary"
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.entered
            text: qsTr("Important")
            font: FontConstants.header
            color: App.getColorSet("text-primary", App.themeMode).normal
        }
        Text {
            objectName: "subtitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: App.getColorSet("text-primary", App.themeMode).normal
            font: FontConstants.bodyPrimary
            text: root.verifying ? qsTr("To perform a factory reset, please enter the 16-digit activation code you set.")
                 : root.entered ? qsTr("Activation code is required to perform a factory reset. \nIf you lose it, you won't be able to reset your device. \nPlease store it in a safe place.")
                 : qsTr("To access Admin Mode, \nSet your 16-digit activation code.")
        }
        Text {
            id: hint
            objectName: "hint"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: FontConstants.bodySecondary
            readonly property string colorSetName: root.failed ? "banner-error-text"
                                                  : (!root.verifying && root.entered) ? "banner-success-text"
                                                  : "text-primary"
            color: App.getColorSet(colorSetName, App.themeMode).normal
            text: root.failed ? qsTr("Invalid activation code.")
                 : root.verifying ? qsTr("Enter activation code")
                 : root.entered ? qsTr("Activation code is valid.")
                 : qsTr("Enter activation code \nLetters and numbers only.")
        }
        WTextField {
            id: codeField
            objectName: "codeField"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 358
            height: 36
            focus: true
            readOnly: root.entered
            horizontalAlignment: TextInput.AlignHCenter
            font.family: "VarenSans"
            font.pixelSize: 16
            font.letterSpacing: 5
            validator: RegularExpressionValidator { regularExpression: /^[a-zA-Z0-9\s]*$/ }
            text: root.controller ? root.controller.activationCode : ""
            onTextChanged: if (root.controller) root.controller.setActivationCode(text)
            Keys.onReturnPressed: root.controller.primaryButtonClicked()
            Keys.onEnterPressed: root.controller.primaryButtonClicked()
            radius: 4
            borderColorSetName: root.failed ? "banner-error-text"
                                : (!root.verifying && root.entered) ? "banner-success-text" : "textinput-border"
        }
        FlPillButton {
            id: primaryButton
            objectName: "primaryButton"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 373
            buttonStyle: FlButtonStyle.Primary
            text: root.verifying ? (root.failed ? qsTr("Retry") : qsTr("Confirm"))
                 : root.entered ? qsTr("Confirm") : qsTr("Continue")
            onClicked: root.controller.primaryButtonClicked()
        }
    }

    WSvgIcon {
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: 80
        height: 24
        svgName: "varen-logo"
        svgColorSetName: "text-primary"
    }
}
