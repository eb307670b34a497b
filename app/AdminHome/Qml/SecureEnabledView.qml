import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// Told once after Secure Access was switched on: the camera is ready for its user.
Rectangle {
    id: root

    property var controller: null

    function closeWindow() {
        if (root.Window.window)
            root.Window.window.close()
    }

    objectName: "secureEnabledView"
    width: 400
    implicitHeight: column.implicitHeight + 48
    height: implicitHeight
    color: App.getColorSet("modal-primary-background", App.themeMode).normal
    Accessible.role: Accessible.Dialog
    Accessible.name: qsTr("Secure Access")
    Keys.onEscapePressed: closeWindow()

    Column {
        id: column
        x: 24
        y: 24
        width: parent.width - 48
        spacing: 12

        Text { text: qsTr("Secure Access"); font: FontConstants.header
               color: App.getColorSet("text-primary", App.themeMode).normal }
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: "qrc:/Resources/vistora_HD_dark@1x.png"
            width: 120
            height: 80
            sourceSize: Qt.size(width, height)
            fillMode: Image.PreserveAspectFit
        }
        Text { anchors.horizontalCenter: parent.horizontalCenter; text: "Varen Vistora 1080p"
               font: FontConstants.bodySecondary; color: App.getColorSet("text-secondary", App.themeMode).normal }
        Text { text: qsTr("Secure Access Enabled!"); font: FontConstants.bodyPrimary
               color: App.getColorSet("text-primary", App.themeMode).normal }
        Text { width: parent.width; wrapMode: Text.Wrap
               text: qsTr("The camera is ready to be distributed to the user to complete the setup.")
               font: FontConstants.bodySecondary; color: App.getColorSet("banner-success-text", App.themeMode).normal }
        FlCheckBox { id: doNotShow; objectName: "doNotShowAgain"; text: qsTr("Do not show me again") }
        FlPillButton {
            objectName: "doneButton"
            buttonStyle: FlButtonStyle.Primary
            buttonSize: FlButtonSize.M
            anchors.right: parent.right
            text: qsTr("Done")
            onClicked: {
                if (root.controller)
                    root.controller.doNotShowSecureEnabledAgain(doNotShow.checked)
                root.closeWindow()
            }
        }
    }
}
