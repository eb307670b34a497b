import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A single-line input on a rounded background whose border shows the focus.
T.TextField {
    id: root

    property string textColorSetName: "textinput-text"
    property string borderColorSetName: "textinput-border"
    property string backgroundColorSetName: "textinput-background"
    property string placeHolderTextColorSetName: "textinput-placeholder-text"
    property int radius: 14
    property string themeType: App.themeMode
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property var borderColorSet: App.getColorSet(borderColorSetName, themeType)
    readonly property var backgroundColorSet: App.getColorSet(backgroundColorSetName, themeType)
    readonly property var placeholderColorSet: App.getColorSet(placeHolderTextColorSetName, themeType)

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, placeholder.implicitWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset, contentHeight + topPadding + bottomPadding)
    leftPadding: 12
    rightPadding: 12
    verticalAlignment: TextInput.AlignVCenter
    selectByMouse: true
    font: FontConstants.bodyPrimary
    color: ThemeUtils.getTextFieldColor(root, textColorSet)
    placeholderTextColor: ThemeUtils.getTextFieldColor(root, placeholderColorSet)
    Accessible.name: placeholderText

    Text {
        id: placeholder
        x: root.leftPadding
        y: root.topPadding
        width: root.width - root.leftPadding - root.rightPadding
        height: root.height - root.topPadding - root.bottomPadding
        visible: !root.length && !root.preeditText
        text: root.placeholderText
        font: root.font
        color: root.placeholderTextColor
        verticalAlignment: root.verticalAlignment
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 28
        radius: root.radius
        color: ThemeUtils.getTextFieldColor(root, root.backgroundColorSet)
        border.width: root.borderColorSet.isValid ? 1 : 0
        border.color: !root.borderColorSet.isValid ? "transparent"
                      : root.activeFocus ? root.borderColorSet.focused : root.borderColorSet.normal
    }
}
