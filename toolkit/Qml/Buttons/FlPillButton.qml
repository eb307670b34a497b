import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A pill with a text and optional icons either side, styled and sized by its attached data.
FlButtonBase {
    id: root

    property string leftIcon: ""
    property string rightIcon: ""
    property int buttonStyle: FlButtonStyle.Primary
    property int buttonSize: FlButtonSize.XL
    property string themeType: App.themeMode
    readonly property color backgroundColor: FlPillButtonData.backgroundColorData.color
    readonly property color textColor: FlPillButtonData.textColorData.color
    readonly property color borderColor: FlPillButtonData.borderColorData.color
    readonly property int dataBorder: FlPillButtonData.border
    readonly property int dataRadius: FlPillButtonData.radius
    readonly property size dataIconSize: FlPillButtonData.iconSize
    readonly property var focusColorSet: App.getColorSet("global-focus-outline", themeType)
    readonly property alias frame: frame
    readonly property alias leftIconItem: leftIconItem
    readonly property alias rightIconItem: rightIconItem
    readonly property alias label: label

    FlPillButtonData.style: buttonStyle
    FlPillButtonData.size: buttonSize
    FlPillButtonData.themeType: themeType
    FlPillButtonData.eventData: FlButtonEventData {
        button: root
    }

    implicitHeight: FlPillButtonData.height
    leftPadding: FlPillButtonData.leftPadding
    rightPadding: FlPillButtonData.rightPadding
    spacing: FlPillButtonData.spacing
    font: FlPillButtonData.font
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    background: Rectangle {
        id: frame
        implicitHeight: root.implicitHeight
        radius: root.dataRadius
        color: root.backgroundColor
        border.width: root.visualFocus ? root.dataBorder + 1 : root.dataBorder
        border.color: root.visualFocus ? ThemeUtils.getColor(root, root.focusColorSet) : root.borderColor
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            anchors.centerIn: parent
            spacing: root.spacing

            FlSvgResource {
                id: leftIconItem
                anchors.verticalCenter: parent.verticalCenter
                visible: root.leftIcon !== ""
                width: root.dataIconSize.width
                height: root.dataIconSize.height
                svgName: root.leftIcon
                svgColor: root.textColor
            }

            Text {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                font: root.font
                color: root.textColor
                elide: Text.ElideRight
            }

            FlSvgResource {
                id: rightIconItem
                anchors.verticalCenter: parent.verticalCenter
                visible: root.rightIcon !== ""
                width: root.dataIconSize.width
                height: root.dataIconSize.height
                svgName: root.rightIcon
                svgColor: root.textColor
            }
        }
    }
}
