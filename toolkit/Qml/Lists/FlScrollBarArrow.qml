import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// An arrow button at one end of an FlScrollBar; the bar pages while it is held.
FlButtonBase {
    id: root

    required property T.ScrollBar bar
    property string iconName: ""
    property string themeType: App.themeMode
    readonly property var backgroundColorSet: App.getColorSet("scrollbar-arrow-button-background", themeType)
    readonly property var iconColorSet: App.getColorSet("scrollbar-arrow-button-text", themeType)

    visible: bar.arrowVisible
    width: 16
    height: 16
    padding: 0
    focusPolicy: Qt.NoFocus
    onReleased: bar.pager.stop()
    onCanceled: bar.pager.stop()

    background: Rectangle {
        color: ThemeUtils.getColor(root, root.backgroundColorSet)
    }

    contentItem: Item {
        FlSvgResource {
            anchors.centerIn: parent
            width: 12
            height: 12
            svgName: root.iconName
            svgColor: ThemeUtils.getColor(root, root.iconColorSet)
        }
    }
}
