import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// An icon, the input and an action button in one rounded row. The action clears the text, or in a
// password field shows and hides it; it shows only while there is text.
T.Control {
    id: root

    property alias text: input.text
    property alias placeholderText: input.placeholderText
    property string leftIcon: "search-bold"
    property bool isLeftIconVisible: false
    property bool isPasswordInput: false
    property bool showErrorState: false
    property string accessibleName: input.placeholderText
    property string themeType: App.themeMode
    readonly property alias textField: input
    readonly property alias actionButton: actionButton
    readonly property alias leftIconItem: leftIconItem
    readonly property bool inputFocused: input.activeFocus
    readonly property var backgroundColorSet: App.getColorSet(showErrorState ? "textinput-error-background" : "textinput-background", themeType)
    readonly property var borderColorSet: App.getColorSet(showErrorState ? "textinput-error-border" : "textinput-border", themeType)
    readonly property var placeholderColorSet: App.getColorSet(showErrorState ? "textinput-error-text" : "textinput-placeholder-text", themeType)
    readonly property var textColorSet: App.getColorSet("textinput-text", themeType)

    signal accepted()
    signal editingFinished()
    signal textEdited()

    function reset() {
        input.reset()
    }

    width: parent ? Math.max(260, parent.width) : 260
    implicitWidth: 260
    implicitHeight: 32
    padding: 0
    hoverEnabled: true

    background: Rectangle {
        radius: 8
        color: root.backgroundColorSet.isValid ? (root.hovered ? root.backgroundColorSet.hovered : root.backgroundColorSet.normal) : "transparent"
        border.width: 1
        border.color: !root.borderColorSet.isValid ? "transparent"
                      : root.inputFocused ? root.borderColorSet.focused : root.borderColorSet.normal
    }

    contentItem: Row {
        FlSvgResource {
            id: leftIconItem
            anchors.verticalCenter: parent.verticalCenter
            x: 8
            width: 16
            height: 16
            visible: root.isLeftIconVisible
            svgName: visible ? root.leftIcon : ""
            svgColor: root.placeholderColorSet.isValid ? root.placeholderColorSet.normal : "transparent"
        }

        FlTextFieldBase {
            id: input
            anchors.verticalCenter: parent.verticalCenter
            width: root.width - (leftIconItem.visible ? leftIconItem.width + 8 : 0) - (actionButton.visible ? actionButton.width + 8 : 0)
            height: root.height
            topPadding: 4
            bottomPadding: 4
            leftPadding: root.isLeftIconVisible ? 8 : 12
            rightPadding: actionButton.visible ? 0 : 12
            font: FontConstants.bodyPrimary
            color: root.textColorSet.isValid ? root.textColorSet.normal : "black"
            placeholderTextColor: root.placeholderColorSet.isValid ? root.placeholderColorSet.normal : "transparent"
            echoMode: root.isPasswordInput && !actionButton.checked ? TextInput.Password : TextInput.Normal
            Accessible.name: root.accessibleName
            onAccepted: root.accepted()
            onEditingFinished: root.editingFinished()
            onTextEdited: root.textEdited()
        }

        FlToolButton {
            id: actionButton
            anchors.verticalCenter: parent.verticalCenter
            visible: input.length > 0
            checkable: root.isPasswordInput
            iconName: !root.isPasswordInput ? "cancel-bold" : checked ? "hide-bold" : "show-bold"
            Accessible.name: !root.isPasswordInput ? qsTr("Clear text input")
                                                   : checked ? qsTr("Hide text input") : qsTr("Show text input")
            onClicked: {
                if (!root.isPasswordInput)
                    input.reset()
            }
        }
    }
}
