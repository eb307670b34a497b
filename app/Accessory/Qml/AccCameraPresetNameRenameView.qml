import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// Saves the camera's position as a new preset, or renames one. It closes its own window.
Rectangle {
    id: root

    property AccCameraPresetSaveViewController controller: null
    readonly property int limit: 20
    readonly property alias nameField: nameField
    readonly property alias saveButton: saveButton
    readonly property alias cancelButton: cancelButton

    // Enter and Return save even an empty field; only the button waits for a name.
    function save() {
        if (controller) {
            if (controller.renameMode)
                controller.renamePreset(nameField.text)
            else
                controller.savePreset(nameField.text)
        }
        closeWindow()
    }

    function closeWindow() {
        if (root.Window.window)
            root.Window.window.close()
    }

    width: 400
    implicitHeight: header.height + 16 + body.implicitHeight + 40
    height: implicitHeight - 16
    color: App.getColorSet("modal-primary-background", App.themeMode).normal
    Accessible.role: Accessible.Dialog
    Accessible.name: header.text
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Keys.onEscapePressed: closeWindow()

    Text {
        id: header
        x: 20
        y: 20
        width: parent.width - 40
        text: root.controller ? root.controller.saveAsDialogTitle : ""
        font: FontConstants.header
        color: App.getColorSet("text-primary", App.themeMode).normal
        elide: Text.ElideRight
    }

    Column {
        id: body
        anchors.top: header.bottom
        anchors.topMargin: 16
        anchors.horizontalCenter: parent.horizontalCenter
        width: parent.width - 40

        Text {
            height: 22
            text: root.controller ? root.controller.textFieldPrompt : ""
            font: FontConstants.header
            color: App.getColorSet("text-primary", App.themeMode).normal
        }
        Item { width: 1; height: 12 }
        WTextField {
            id: nameField
            objectName: "presetNameField"
            width: parent.width
            height: 32
            focus: true
            placeholderText: root.controller ? root.controller.placeholderText : ""
            maximumLength: root.limit
            rightPadding: counter.width + 12
            font: FontConstants.bodyPrimary
            // The stored presets are one text split at these characters; a name holding one would
            // cut or forge the device's other presets.
            validator: RegularExpressionValidator { regularExpression: /[^\n:|,]*/ }
            text: root.controller && root.controller.renameMode ? root.controller.currentName : ""
            Keys.onReturnPressed: root.save()
            Keys.onEnterPressed: root.save()
            Keys.onEscapePressed: root.closeWindow()

            Connections {
                target: root.controller
                function onCurrentNameChanged() {
                    if (root.controller.renameMode)
                        nameField.text = root.controller.currentName
                }
            }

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
        Item { width: 1; height: 20 }
        Row {
            anchors.right: parent.right
            spacing: 8

            FlPillButton {
                id: saveButton
                objectName: "saveButton"
                buttonStyle: FlButtonStyle.Primary
                buttonSize: FlButtonSize.M
                text: root.controller ? root.controller.saveButtonText : ""
                enabled: nameField.text.length > 0
                onClicked: root.save()
            }
            FlPillButton {
                id: cancelButton
                objectName: "cancelButton"
                buttonStyle: FlButtonStyle.Secondary
                buttonSize: FlButtonSize.M
                text: root.controller ? root.controller.cancelButtonText : ""
                onClicked: root.closeWindow()
            }
        }
    }
}
