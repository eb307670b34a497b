import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A button of WPillTabBar: an icon on a half pill.
WButton {
    id: root

    property string iconName: ""
    property int roundEdge: WHalfPill.None
    readonly property var backgroundColorSet: App.getColorSet("hv-menuList-background", themeType)
    readonly property var borderColorSet: App.getColorSet(visualFocus ? focusColorSetName : "hv-default-border", themeType)

    checkable: false
    leftPadding: 0
    rightPadding: 0
    Accessible.name: tooltip

    background: WHalfPill {
        edge: root.roundEdge
        backgroundColor: ThemeUtils.getColor(root, root.backgroundColorSet)
        borderColor: ThemeUtils.getColor(root, root.borderColorSet)
        borderWidth: root.visualFocus ? 2 : 1
    }

    contentItem: Item {
        WSvgIcon {
            anchors.centerIn: parent
            width: 12
            height: 12
            controlsTarget: root
            svgName: root.iconName
            svgColorSetName: "hv-spaceActionsButton-icon"
        }
    }
}
