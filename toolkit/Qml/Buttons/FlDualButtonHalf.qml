import QtQuick
import Perivox 1.0

// One half of a two-part button: a rounded rectangle clipped so that only its outer side is round.
FlButtonBase {
    id: root

    // The round side before right-to-left mirroring: left (or top when stacked) for the first half.
    property bool outerFirst: true
    property bool stacked: false
    property string iconName: ""
    property int iconSize: 16
    property string backgroundColorSetName: ""
    property string borderColorSetName: ""
    property string iconColorSetName: ""
    property int borderWidth: 1
    property string themeType: App.themeMode
    readonly property bool roundFirst: stacked ? outerFirst : outerFirst !== mirrored
    readonly property alias frame: frame

    padding: 0
    horizontalPadding: 0
    Accessible.name: text

    background: Item {
        clip: true

        WFrame {
            id: frame
            readonly property real extra: root.stacked ? parent.width / 2 : parent.height / 2
            x: root.stacked || root.roundFirst ? 0 : -extra
            y: !root.stacked || root.roundFirst ? 0 : -extra
            width: parent.width + (root.stacked ? 0 : extra)
            height: parent.height + (root.stacked ? extra : 0)
            radius: extra
            controlsTarget: root
            themeType: root.themeType
            backgroundColorSetName: root.backgroundColorSetName
            borderColorSetName: root.borderColorSetName
            borderWidth: root.visualFocus ? root.borderWidth + 1 : root.borderWidth
        }
    }

    contentItem: Item {
        WSvgIcon {
            anchors.centerIn: parent
            visible: root.iconName !== ""
            width: root.iconSize
            height: root.iconSize
            controlsTarget: root
            themeType: root.themeType
            svgName: root.iconName
            svgColorSetName: root.iconColorSetName
        }
    }
}
