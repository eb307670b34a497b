import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0

// A tab of the current design: a badge, up to three icons and the text, in the active tokens while
// checked. An icon name with ".png" is a 14-pixel picture shown as it is; others are 12-pixel SVGs
// tinted in the text colour.
T.TabButton {
    id: root

    property string badgeText: ""
    property string leftIcon: ""
    property string middleIcon: ""
    property string rightIcon: ""
    property string tooltip: text
    property string themeType: App.themeMode
    readonly property var backgroundColorSet: App.getColorSet(checked ? "tab-active-background" : "tab-inactive-background", themeType)
    readonly property var textColorSet: App.getColorSet(checked ? "tab-active-text" : "tab-inactive-text", themeType)
    readonly property color textColor: textColorSet.isValid ? textColorSet.normal : "transparent"
    readonly property alias badge: badge
    readonly property alias leftIconItem: leftIconItem
    readonly property alias middleIconItem: middleIconItem
    readonly property alias rightIconItem: rightIconItem

    function isPng(name) {
        return name.indexOf(".png") >= 0
    }

    function iconSize(name) {
        return isPng(name) ? 14 : 12
    }

    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    padding: 10
    font: FontConstants.subheaderSecondary
    Accessible.name: tooltip

    HoverHandler {
        onHoveredChanged: {
            if (root.tooltip !== "")
                ToolTipUtils.tooltip(hovered, root.tooltip, root)
        }
    }

    contentItem: Row {
        spacing: 4

        FlBadge {
            id: badge
            anchors.verticalCenter: parent.verticalCenter
            visible: root.badgeText !== ""
            badgeType: FlBadge.Subtle
            text: root.badgeText
        }

        FlSvgResource {
            id: leftIconItem
            anchors.verticalCenter: parent.verticalCenter
            visible: root.leftIcon !== ""
            width: root.iconSize(root.leftIcon)
            height: width
            isPng: root.isPng(root.leftIcon)
            svgName: root.leftIcon
            svgColor: root.textColor
        }

        FlSvgResource {
            id: middleIconItem
            anchors.verticalCenter: parent.verticalCenter
            visible: root.middleIcon !== ""
            width: root.iconSize(root.middleIcon)
            height: width
            isPng: root.isPng(root.middleIcon)
            svgName: root.middleIcon
            svgColor: root.textColor
        }

        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            font: root.font
            color: root.textColor
        }

        FlSvgResource {
            id: rightIconItem
            anchors.verticalCenter: parent.verticalCenter
            visible: root.rightIcon !== ""
            width: root.iconSize(root.rightIcon)
            height: width
            isPng: root.isPng(root.rightIcon)
            svgName: root.rightIcon
            svgColor: root.textColor
        }
    }

    background: Rectangle {
        radius: 14
        color: root.backgroundColorSet.isValid ? root.backgroundColorSet.normal : "transparent"
    }
}
