import QtQuick
import QtQuick.Templates as T
import Perivox 1.0

// The current slider: a thin track filled from the start (the right in right-to-left layouts, the
// bottom when vertical) and a round handle.
T.Slider {
    id: root

    property string themeType: App.themeMode
    readonly property var trackColorSet: App.getColorSet("meetingCardListItem-border", themeType)
    readonly property var handleColorSet: App.getColorSet(enabled ? "button-layout-background" : "tag-primary-background", themeType)
    readonly property var handleBorderColorSet: App.getColorSet(!enabled ? "tag-primary-background"
                                                                : activeFocus ? "meetingCardListItem-border" : "separator-primary", themeType)
    readonly property alias fill: fill

    from: 0
    implicitWidth: 200
    implicitHeight: 200
    focusPolicy: Qt.TabFocus
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft

    background: Rectangle {
        x: root.leftPadding + (root.horizontal ? 0 : (root.availableWidth - width) / 2)
        y: root.topPadding + (root.horizontal ? (root.availableHeight - height) / 2 : 0)
        width: root.horizontal ? root.availableWidth : 2
        height: root.horizontal ? 2 : root.availableHeight
        radius: 2
        color: root.trackColorSet.isValid ? root.trackColorSet.hovered : "transparent"

        Rectangle {
            id: fill
            x: root.horizontal && root.mirrored ? parent.width - width : 0
            y: root.horizontal ? 0 : parent.height - height
            width: root.horizontal ? root.position * parent.width : parent.width
            height: root.horizontal ? parent.height : root.position * parent.height
            radius: 2
            color: root.trackColorSet.isValid ? root.trackColorSet.focused : "transparent"
        }
    }

    handle: Rectangle {
        x: root.leftPadding + (root.horizontal ? root.visualPosition * (root.availableWidth - width) : (root.availableWidth - width) / 2)
        y: root.topPadding + (root.horizontal ? (root.availableHeight - height) / 2 : root.visualPosition * (root.availableHeight - height))
        width: 16
        height: 16
        radius: 8
        color: !root.handleColorSet.isValid ? "transparent"
               : !root.enabled ? root.handleColorSet.normal
               : root.hovered || root.pressed || root.activeFocus ? root.handleColorSet.hovered : root.handleColorSet.normal
        border.width: 1
        border.color: !root.handleBorderColorSet.isValid ? "transparent"
                      : root.enabled && root.activeFocus ? root.handleBorderColorSet.focused : root.handleBorderColorSet.normal
    }
}
