import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// An item of FlContextMenu; a submenu item carries an arrow (pointing left in right-to-left
// layouts) and says so to screen readers.
T.MenuItem {
    id: root

    property string themeType: App.themeMode
    readonly property var textColorSet: App.getColorSet("listitem-textprimary", themeType)
    readonly property var backgroundColorSet: App.getColorSet("listitem-background", themeType)

    implicitWidth: Math.min(216, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: 28
    leftPadding: 12
    rightPadding: 12 + (subMenu ? 12 + spacing : 0)
    topPadding: 5
    bottomPadding: 5
    spacing: 6
    font: FontConstants.bodyPrimary
    Accessible.name: subMenu ? qsTr("%1 sub menu").arg(text) : text

    arrow: FlSvgResource {
        x: root.mirrored ? 12 : root.width - width - 12
        y: (root.height - height) / 2
        width: 12
        height: 12
        visible: !!root.subMenu
        rotation: root.mirrored ? 180 : 0
        svgName: root.subMenu ? "arrow-right-regular" : ""
        svgColor: ThemeUtils.getColor(root, root.textColorSet)
    }

    contentItem: Text {
        text: root.text
        font: root.font
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: ThemeUtils.getColor(root, root.textColorSet)
    }

    background: Rectangle {
        color: root.highlighted && root.backgroundColorSet.isValid ? root.backgroundColorSet.hovered
                                                                   : ThemeUtils.getColor(root, root.backgroundColorSet)
    }
}
