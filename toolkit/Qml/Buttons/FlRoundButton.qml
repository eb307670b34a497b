import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A round icon button, styled and sized by its attached data.
FlButtonBase {
    id: root

    property string buttonIcon: ""
    property int buttonStyle: FlButtonStyle.Primary
    property int buttonSize: FlButtonSize.XL
    property string themeType: App.themeMode
    readonly property color backgroundColor: FlRoundButtonData.backgroundColorData.color
    readonly property color textColor: FlRoundButtonData.textColorData.color
    readonly property color borderColor: FlRoundButtonData.borderColorData.color
    readonly property int dataBorder: FlRoundButtonData.border
    readonly property int dataRadius: FlRoundButtonData.radius
    readonly property size dataIconSize: FlRoundButtonData.iconSize
    readonly property var focusColorSet: App.getColorSet("global-focus-outline", themeType)
    readonly property alias frame: frame
    readonly property alias iconItem: iconItem

    FlRoundButtonData.style: buttonStyle
    FlRoundButtonData.size: buttonSize
    FlRoundButtonData.themeType: themeType
    FlRoundButtonData.eventData: FlButtonEventData {
        button: root
    }

    implicitWidth: FlRoundButtonData.width
    implicitHeight: FlRoundButtonData.height
    padding: 0

    background: Rectangle {
        id: frame
        radius: root.dataRadius
        color: root.backgroundColor
        border.width: root.visualFocus ? 2 : root.dataBorder
        border.color: root.visualFocus ? ThemeUtils.getColor(root, root.focusColorSet) : root.borderColor
    }

    contentItem: Item {
        FlSvgResource {
            id: iconItem
            anchors.centerIn: parent
            visible: root.buttonIcon !== ""
            width: root.dataIconSize.width
            height: root.dataIconSize.height
            svgName: root.buttonIcon
            svgColor: root.textColor
        }
    }
}
