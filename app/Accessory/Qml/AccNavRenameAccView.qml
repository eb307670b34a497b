import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// The dialog that gives the accessory a new Bluetooth name. It closes its own window.
Rectangle {
    id: root

    property var controller: null
    readonly property string title: qsTr("Give your headset a new name")
    readonly property int limit: controller ? controller.maxNameLength : 24
    readonly property alias nameField: nameField
    readonly property alias saveButton: saveButton
    readonly property alias cancelButton: cancelButton

    function save() {
        // Enter on an empty field is Save while it is disabled: an empty name is never sent.
        if (!saveButton.enabled)
            return
        if (controller && nameField.text !== controller.selectedModel)
            controller.setNewAccName(nameField.text)
        closeWindow()
    }

    function closeWindow() {
        if (root.Window.window)
            root.Window.window.close()
    }

    width: 400
    implicitHeight: column.implicitHeight + 40
    height: implicitHeight
    color: App.getColorSet("modal-primary-background", App.themeMode).normal
    Accessible.role: Accessible.Dialog
    Accessible.name: title
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Keys.onEscapePressed: closeWindow()

    Column {
        id: column
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 12

        Text {
            width: parent.width
            text: root.title
            font: FontConstants.header
            color: App.getColorSet("text-primary", App.themeMode).normal
            wrapMode: Text.WordWrap
        }

        Text {
            text: qsTr("Enter a new Name")
            font: FontConstants.header
            color: App.getColorSet("text-primary", App.themeMode).normal
        }

        WTextField {
            id: nameField
            width: parent.width
            height: 32
            focus: true
            text: root.controller ? root.controller.selectedModel : ""
            maximumLength: root.limit
            rightPadding: counter.width + 12
            font: FontConstants.bodyPrimary
            Keys.onReturnPressed: root.save()
            Keys.onEnterPressed: root.save()
            Keys.onEscapePressed: root.closeWindow()

            Text {
                id: counter
                objectName: "counter"
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                text: nameField.length + "/" + root.limit
                font: FontConstants.bodySecondary
                color: App.getColorSet("text-secondary", App.themeMode).normal
            }
        }

        Text {
            width: parent.width
            text: qsTr("*To apply this new name in the system Bluetooth settings, you need to forget the device and then pair it again.")
            font: FontConstants.bodySecondary
            color: App.getColorSet("text-secondary", App.themeMode).normal
            wrapMode: Text.WordWrap
        }

        Row {
            anchors.right: parent.right
            spacing: 8

            FlPillButton {
                id: saveButton
                buttonStyle: FlButtonStyle.Primary
                buttonSize: FlButtonSize.M
                text: root.controller ? root.controller.saveButtonText : ""
                enabled: nameField.text.length > 0
                onClicked: root.save()
            }
            FlPillButton {
                id: cancelButton
                buttonStyle: FlButtonStyle.Secondary
                buttonSize: FlButtonSize.M
                text: root.controller ? root.controller.cancelButtonText : ""
                onClicked: root.closeWindow()
            }
        }
    }
}
