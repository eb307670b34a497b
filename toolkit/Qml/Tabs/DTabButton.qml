import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A pill-shaped tab, filled while checked or hovered.
T.TabButton {
    id: root

    property string themeType: App.themeMode
    readonly property var backgroundColorSet: App.getColorSet("tab-active-background", themeType)
    readonly property var textColorSet: App.getColorSet("tab-active-text", themeType)
    readonly property var focusColorSet: App.getColorSet("global-focus-outline", themeType)

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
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
        radius: height / 2
        color: (root.checked || root.hovered) && root.backgroundColorSet.isValid ? root.backgroundColorSet.normal : "transparent"
        border.width: root.visualFocus ? 2 : 0
        border.color: root.focusColorSet.isValid ? root.focusColorSet.normal : "transparent"
    }
}
