import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A tab with an underline in the pressed text colour while checked and not hovered.
T.TabButton {
    id: root

    property string themeType: App.themeMode
    readonly property var backgroundColorSet: App.getColorSet("hv-underlineButton-background", themeType)
    readonly property var borderColorSet: App.getColorSet("focus-border", themeType)
    readonly property var textColorSet: App.getColorSet("hv-underlineButton-text", themeType)
    readonly property alias underline: underline

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    width: implicitWidth
    padding: 8
    font: FontConstants.bodyPrimary
    Accessible.name: text

    contentItem: Text {
        text: root.text
        font: root.font
        elide: Text.ElideRight
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: ThemeUtils.getColor(root, root.textColorSet)
    }

    background: Rectangle {
        color: ThemeUtils.getColor(root, root.backgroundColorSet)
        border.width: root.visualFocus ? 1 : 0
        border.color: root.borderColorSet.isValid ? root.borderColorSet.normal : "transparent"

        Rectangle {
            id: underline
            anchors.bottom: parent.bottom
            width: parent.width
            height: 2
            visible: root.checked && !root.hovered
            color: root.textColorSet.isValid ? root.textColorSet.pressed : "transparent"
        }
    }
}
