import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// The round marker beside one's own messages.
WRectangle {
    id: root

    readonly property var borderColorSet: App.getColorSet("avatar-chat-bubble-border", themeType)

    backgroundColorSetName: ""
    width: 32
    height: 32
    radius: 16
    border.width: 1
    border.color: ThemeUtils.getColor(controlsTarget, borderColorSet)

    WSvgIcon {
        anchors.centerIn: parent
        width: 16
        height: 16
        svgName: "chat-active_24"
        svgColorSetName: "avatar-chat-bubble-icon-normal"
    }
}
