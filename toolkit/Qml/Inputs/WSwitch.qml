import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A switch drawn from `aChecked`, which the owner sets when the change it asked for has happened.
// A click toggles the control's own checked state, which a screen reader reads; it is bound to
// `aChecked` again once the click is reported, so the reader hears the state the switch shows.
T.Switch {
    id: root

    property bool aChecked: false
    property int backgroundWidth: 44
    property int backgroundHeight: 22
    property int indicatorDiameter: 10
    property string tooltip: ""
    property string themeType: App.themeMode
    readonly property bool knobOnRight: aChecked !== mirrored
    readonly property var trackColorSet: App.getColorSet(aChecked ? "checkbox-checked-background" : "checkbox-unchecked-background", themeType)
    readonly property var borderColorSet: App.getColorSet("checkbox-unchecked-border", themeType)
    readonly property var knobColorSet: App.getColorSet(aChecked ? "hv-menuItemButton-text" : "checkbox-unchecked-border", themeType)
    readonly property var focusColorSet: App.getColorSet("global-focus-outline", themeType)
    readonly property alias track: track
    readonly property alias knob: knob
    readonly property alias focusRing: focusRing

    implicitWidth: backgroundWidth + leftPadding + rightPadding
    implicitHeight: backgroundHeight + topPadding + bottomPadding
    padding: 0
    checked: aChecked
    onToggled: checked = Qt.binding(function() { return root.aChecked })
    Accessible.role: Accessible.CheckBox
    Accessible.name: tooltip

    indicator: Item {
        x: root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        width: root.backgroundWidth
        height: root.backgroundHeight

        Rectangle {
            id: focusRing
            anchors.centerIn: parent
            width: parent.width + 4
            height: parent.height + 4
            radius: height / 2
            color: "transparent"
            visible: root.visualFocus
            border.width: 2
            border.color: root.focusColorSet.isValid ? root.focusColorSet.normal : "transparent"
        }

        Rectangle {
            id: track
            anchors.fill: parent
            radius: height / 2
            color: ThemeUtils.getColor(root, root.trackColorSet)
            border.width: root.aChecked ? 0 : 1
            border.color: ThemeUtils.getColor(root, root.borderColorSet)
        }

        Rectangle {
            id: knob
            readonly property real inset: (root.backgroundHeight - root.indicatorDiameter) / 2
            width: root.indicatorDiameter
            height: root.indicatorDiameter
            radius: width / 2
            y: inset
            x: root.knobOnRight ? parent.width - width - inset : inset
            color: ThemeUtils.getColor(root, root.knobColorSet)
        }
    }

    HoverHandler {
        onHoveredChanged: {
            if (root.tooltip !== "")
                ToolTipUtils.tooltip(hovered, root.tooltip, root)
        }
    }
}
