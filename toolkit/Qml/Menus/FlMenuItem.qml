import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A row of FlMenu: an icon or picture, the text, and an optional badge or warning on the right.
T.Control {
    id: root

    property int rowIndex: -1
    property var rowModel: null
    property bool listScrolls: false
    property bool isCurrent: false
    property string themeType: App.themeMode
    readonly property var backgroundColorSet: App.getColorSet("listitem-background", themeType)
    readonly property var leftIconColorSet: App.getColorSet(entry("leftIconColorSet", "listitem-textprimary"), themeType)
    readonly property var textColorSet: App.getColorSet(entry("textColor", "listitem-textprimary"), themeType)
    readonly property bool showsRightIcon: entry("shouldShowRightIcon", false) === true
    readonly property alias label: label

    signal selectItem(int rowIdx)

    function entry(name, fallback) {
        return rowModel && rowModel[name] !== undefined && rowModel[name] !== null ? rowModel[name] : fallback
    }

    hoverEnabled: true
    leftPadding: 8
    rightPadding: listScrolls ? 20 : 8
    font: FontConstants.bodyPrimary
    Accessible.role: Accessible.MenuItem
    Accessible.name: label.text

    background: Rectangle {
        radius: 8
        color: !root.backgroundColorSet.isValid ? "transparent"
               : mouse.containsMouse ? root.backgroundColorSet.hovered
               : root.isCurrent ? root.backgroundColorSet.pressed : root.backgroundColorSet.normal
    }

    contentItem: Row {
        spacing: 8

        FlSvgResource {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            visible: root.entry("isFavIcon", false) !== true && root.entry("leftIconName", "") !== ""
            svgName: root.entry("leftIconName", "")
            svgColor: root.leftIconColorSet.isValid ? root.leftIconColorSet.normal : "transparent"
        }

        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            visible: root.entry("isFavIcon", false) === true
            source: visible ? root.entry("leftImageSrc", "") : ""
        }

        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: root.availableWidth - 24 - (badge.visible ? badge.width + 8 : 0) - (warning.visible ? 22 : 0)
            text: root.entry("text", "")
            font: root.font
            elide: Text.ElideRight
            color: root.textColorSet.isValid ? root.textColorSet.normal : "transparent"
        }

        Loader {
            id: badge
            anchors.verticalCenter: parent.verticalCenter
            active: root.showsRightIcon && root.entry("shouldShowBadgeText", false) === true
            visible: active
            sourceComponent: FlBadge {
                text: root.entry("badgeText", "")
            }
        }

        Loader {
            id: warning
            anchors.verticalCenter: parent.verticalCenter
            active: root.showsRightIcon && root.entry("shouldShowBadgeText", false) !== true
            visible: active
            sourceComponent: FlIndicatorBadge {
                indicatorType: FlIndicatorBadge.Warning
            }
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: root.selectItem(root.rowIndex)
    }

    Keys.onReturnPressed: root.selectItem(rowIndex)
    Keys.onSpacePressed: root.selectItem(rowIndex)
}
