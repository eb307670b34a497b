import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// The older slider: a bar filled up to a round handle.
T.Slider {
    id: root

    property int barThickness: 4
    property int handleWidth: 16
    property string sliderEmptyColorSetName: "hv-slider-empty"
    property string sliderFullColorSetName: "hv-slider-full"
    property string sliderHandleColorSetName: "hv-slider-handle"
    property string sliderHandleBorderColorSetName: "focus-border"
    property string tooltip: ""
    property string themeType: App.themeMode
    readonly property real handleX: handle.x
    readonly property real handleY: handle.y
    // A vertical slider fills from the bottom, so the two tokens swap roles.
    readonly property var emptyColorSet: App.getColorSet(horizontal ? sliderEmptyColorSetName : sliderFullColorSetName, themeType)
    readonly property var fullColorSet: App.getColorSet(horizontal ? sliderFullColorSetName : sliderEmptyColorSetName, themeType)
    readonly property var handleColorSet: App.getColorSet(sliderHandleColorSetName, themeType)
    readonly property var handleBorderColorSet: App.getColorSet(sliderHandleBorderColorSetName, themeType)

    from: 1
    value: 1
    implicitWidth: horizontal ? 200 : handleWidth
    implicitHeight: horizontal ? handleWidth : 200
    Accessible.name: tooltip

    background: Rectangle {
        x: root.leftPadding + (root.horizontal ? 0 : (root.availableWidth - width) / 2)
        y: root.topPadding + (root.horizontal ? (root.availableHeight - height) / 2 : 0)
        width: root.horizontal ? root.availableWidth : root.barThickness
        height: root.horizontal ? root.barThickness : root.availableHeight
        radius: root.barThickness / 2
        color: ThemeUtils.getColor(root, root.emptyColorSet)

        Rectangle {
            width: root.horizontal ? root.visualPosition * parent.width : parent.width
            height: root.horizontal ? parent.height : root.visualPosition * parent.height
            radius: parent.radius
            color: ThemeUtils.getColor(root, root.fullColorSet)
        }
    }

    handle: Rectangle {
        x: root.leftPadding + (root.horizontal ? root.visualPosition * (root.availableWidth - width) : (root.availableWidth - width) / 2)
        y: root.topPadding + (root.horizontal ? (root.availableHeight - height) / 2 : root.visualPosition * (root.availableHeight - height))
        width: root.handleWidth
        height: root.handleWidth
        radius: width / 2
        color: ThemeUtils.getColor(root, root.handleColorSet)
        border.width: 1
        border.color: ThemeUtils.getColor(root, root.handleBorderColorSet)
    }

    HoverHandler {
        onHoveredChanged: {
            if (root.tooltip !== "")
                ToolTipUtils.tooltip(hovered, root.tooltip, root)
        }
    }
}
