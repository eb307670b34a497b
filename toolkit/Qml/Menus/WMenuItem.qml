import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// An item of WMenu: an optional indicator (a tick while checked), the text, and an arrow for a
// submenu.
T.MenuItem {
    id: root

    property bool hasIndicator: false
    property bool hasArrow: !!subMenu
    property string indicatorSvgName: ""
    property string indicatorColorSetName: "listitem-textprimary"
    property string textColorSetName: "listitem-textprimary"
    property string backgroundColorSetName: "listitem-background"
    property int itemLeftRightPadding: 12
    property string themeType: App.themeMode
    readonly property var indicatorColorSet: App.getColorSet(indicatorColorSetName, themeType)
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property var backgroundColorSet: App.getColorSet(backgroundColorSetName, themeType)
    readonly property var focusColorSet: App.getColorSet("global-focus-outline", themeType)
    readonly property color iconColor: indicatorColorSet.isValid ? indicatorColorSet.checked : "transparent"

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 6
    spacing: 6
    topInset: 1
    bottomInset: 1
    leftInset: 1
    rightInset: 1
    leftPadding: itemLeftRightPadding + (hasIndicator ? 16 + spacing : 0)
    rightPadding: itemLeftRightPadding + (hasArrow ? 10 + spacing : 0)
    font: FontConstants.bodyPrimary
    Accessible.name: text

    indicator: FlSvgResource {
        x: root.mirrored ? root.width - width - root.itemLeftRightPadding : root.itemLeftRightPadding
        y: (root.height - height) / 2
        width: 16
        height: 16
        visible: root.hasIndicator
        svgName: root.checkable ? (root.checked ? "check-regular" : "") : root.indicatorSvgName
        svgColor: root.iconColor
    }

    arrow: FlSvgResource {
        x: root.mirrored ? root.itemLeftRightPadding : root.width - width - root.itemLeftRightPadding
        y: (root.height - height) / 2
        width: 10
        height: 10
        visible: root.hasArrow
        rotation: root.mirrored ? 180 : 0
        svgName: "arrow-right-light"
        svgColor: root.iconColor
    }

    contentItem: Text {
        text: root.text
        font: root.font
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        opacity: root.enabled ? 1 : 0.5
        color: !root.textColorSet.isValid ? "transparent"
                                          : root.highlighted ? root.textColorSet.hovered : root.textColorSet.normal
    }

    background: Rectangle {
        implicitHeight: 28
        radius: 8
        color: root.highlighted && root.backgroundColorSet.isValid ? root.backgroundColorSet.hovered : "transparent"
        border.width: root.visualFocus ? 2 : 0
        border.color: root.focusColorSet.isValid ? root.focusColorSet.normal : "transparent"
    }
}
