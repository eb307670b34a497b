import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A multi-line input on a rounded background whose border shows the focus; the placeholder wraps.
T.TextArea {
    id: root

    property string textColorSetName: "textinput-text"
    property string placeholderTextColorName: "textinput-placeholder-text"
    property string backgroundColorSetName: "textinput-background"
    property string borderColorSetName: "textinput-border"
    property string themeType: App.themeMode
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property var placeholderColorSet: App.getColorSet(placeholderTextColorName, themeType)
    readonly property var backgroundColorSet: App.getColorSet(backgroundColorSetName, themeType)
    readonly property var borderColorSet: App.getColorSet(borderColorSetName, themeType)
    readonly property alias placeholder: placeholder

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             Math.max(contentHeight, placeholder.implicitHeight) + topPadding + bottomPadding)
    topPadding: 4
    bottomPadding: 4
    leftPadding: 12
    rightPadding: 12
    font: FontConstants.bodyPrimary
    selectByMouse: true
    color: ThemeUtils.getTextFieldColor(root, textColorSet)
    placeholderTextColor: placeholderColorSet.isValid ? placeholderColorSet.normal : "transparent"
    Accessible.name: placeholderText

    Text {
        id: placeholder
        x: root.leftPadding
        y: root.topPadding
        width: root.width - root.leftPadding - root.rightPadding
        visible: !root.length && !root.preeditText
        text: root.placeholderText
        font: root.font
        color: root.placeholderTextColor
        wrapMode: Text.Wrap
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 28
        radius: 8
        color: ThemeUtils.getTextFieldColor(root, root.backgroundColorSet)
        border.width: root.borderColorSet.isValid ? 1 : 0
        border.color: !root.borderColorSet.isValid ? "transparent"
                      : root.activeFocus ? root.borderColorSet.focused : root.borderColorSet.normal
    }
}
