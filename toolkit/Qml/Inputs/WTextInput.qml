import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A bare single-line input with a placeholder; Escape clears it.
TextInput {
    id: root

    property string textColorSetName: "textinput-text"
    property string placeholderText: ""
    property int placeholderLeftPadding: 0
    property string themeType: App.themeMode
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property var backgroundColorSet: App.getColorSet("textinput-background", themeType)
    readonly property alias placeholder: placeholder

    anchors.fill: parent
    height: 28
    clip: true
    selectByMouse: true
    verticalAlignment: TextInput.AlignVCenter
    font: FontConstants.bodyPrimary
    color: ThemeUtils.getTextFieldColor(root, textColorSet)
    selectionColor: backgroundColorSet.isValid ? backgroundColorSet.checked : "transparent"
    selectedTextColor: textColorSet.isValid ? textColorSet.hovered : color
    Accessible.role: Accessible.EditableText
    Accessible.name: placeholderText
    Keys.onEscapePressed: clear()

    WText {
        id: placeholder
        anchors.verticalCenter: parent.verticalCenter
        visible: root.length === 0
        text: root.placeholderText
        font: root.font
        textColorSetName: "textinput-placeholder-text"
        leftPadding: root.placeholderLeftPadding
        rightPadding: 0
    }

    HoverHandler {
        cursorShape: Qt.IBeamCursor
    }
}
