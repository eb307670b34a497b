import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// The older scroll bar: a thin rounded handle on a track, paging like FlScrollBar.
T.ScrollBar {
    id: root

    property string backgroundColorSetName: "hv-scrollbar-background"
    property string handlerColorSetName: "hv-scrollbarHandle"
    property alias repeatInterval: pager.repeatInterval
    property string themeType: App.themeMode
    readonly property int thickness: UiConstants.ScrollbarSize
    readonly property var backgroundColorSet: App.getColorSet(backgroundColorSetName, themeType)
    readonly property var handlerColorSet: App.getColorSet(handlerColorSetName, themeType)
    readonly property alias pager: pager

    implicitWidth: horizontal ? 100 : thickness
    implicitHeight: horizontal ? thickness : 100
    padding: 0
    minimumSize: 0.1
    visible: policy === T.ScrollBar.AlwaysOn || (size < 1 && policy !== T.ScrollBar.AlwaysOff)

    background: Rectangle {
        color: ThemeUtils.getColor(root, root.backgroundColorSet)
    }

    contentItem: Item {
        implicitWidth: root.thickness
        implicitHeight: root.thickness

        Rectangle {
            anchors.centerIn: parent
            width: root.horizontal ? parent.width : root.thickness / 2
            height: root.horizontal ? root.thickness / 2 : parent.height
            radius: root.thickness / 4
            color: ThemeUtils.getColor(root, root.handlerColorSet)
        }
    }

    ScrollBarPager {
        id: pager
        bar: root
    }
}
