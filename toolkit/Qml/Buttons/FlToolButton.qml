import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A bare 16-pixel icon button of the toolkit's own controls.
FlButtonBase {
    id: root

    property string iconName: ""
    // Shows the hovered colour at rest too, for tools that sit on a hovered surface.
    property bool hoverOverride: false
    property string themeType: App.themeMode
    readonly property string iconColorSetName: checked ? "interactiveicon-primary-outline-icon-active"
                                                       : "interactiveicon-primary-outline-icon-inactive"
    readonly property var iconColorSet: App.getColorSet(iconColorSetName, themeType)
    readonly property color iconColor: hoverOverride && !pressed && iconColorSet.isValid
                                       ? iconColorSet.hovered : ThemeUtils.getColor(root, iconColorSet)
    readonly property var focusColorSet: App.getColorSet("global-focus-outline", themeType)
    readonly property alias frame: frame
    readonly property alias iconItem: iconItem

    padding: 0
    implicitWidth: 16
    implicitHeight: 16

    background: Rectangle {
        id: frame
        color: "transparent"
        border.width: root.visualFocus ? 2 : 0
        border.color: ThemeUtils.getColor(root, root.focusColorSet)
    }

    contentItem: Item {
        FlSvgResource {
            id: iconItem
            anchors.centerIn: parent
            width: 16
            height: 16
            svgName: root.iconName
            svgColor: root.iconColor
        }
    }
}
