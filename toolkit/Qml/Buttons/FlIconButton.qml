import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A checkable icon button whose look and icons come with its type.
FlButtonBase {
    id: root

    property int buttonType: FlButtonType.None
    property string themeType: App.themeMode
    readonly property color backgroundColor: FlIconButtonData.backgroundColorData.color
    readonly property color textColor: FlIconButtonData.textColorData.color
    readonly property color borderColor: FlIconButtonData.borderColorData.color
    readonly property string iconName: FlIconButtonData.iconData.icon
    readonly property size dataButtonSize: FlIconButtonData.buttonSize
    readonly property size dataIconSize: FlIconButtonData.iconSize
    readonly property int dataBorder: FlIconButtonData.border
    readonly property int dataRadius: FlIconButtonData.radius
    readonly property var focusColorSet: App.getColorSet("global-focus-outline", themeType)
    readonly property alias frame: frame
    readonly property alias iconItem: iconItem

    FlIconButtonData.type: buttonType
    FlIconButtonData.themeType: themeType
    FlIconButtonData.eventData: FlButtonEventData {
        button: root
    }

    checkable: true
    implicitWidth: dataButtonSize.width
    implicitHeight: dataButtonSize.height
    padding: 0

    background: Rectangle {
        id: frame
        radius: root.dataRadius
        color: root.backgroundColor
        border.width: root.visualFocus ? Math.max(2, root.dataBorder + 1) : root.dataBorder
        border.color: root.visualFocus ? ThemeUtils.getColor(root, root.focusColorSet) : root.borderColor
    }

    contentItem: Item {
        FlSvgResource {
            id: iconItem
            anchors.centerIn: parent
            width: root.dataIconSize.width
            height: root.dataIconSize.height
            svgName: root.iconName
            svgColor: root.textColor
        }
    }
}
