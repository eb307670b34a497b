import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// Only the top-left corner is round: the rounded gradient is larger than the item by the radius to
// the right and below, and the overhang is clipped away.
FocusScope {
    id: root

    property string gradientStartColourSetName: "theme-gradient-secondary-0-background"
    property string gradientEndColourSetName: "theme-gradient-secondary-1-background"
    property int cornerRadius: 16
    property string themeType: App.themeMode
    readonly property var startColorSet: App.getColorSet(gradientStartColourSetName, themeType)
    readonly property var endColorSet: App.getColorSet(gradientEndColourSetName, themeType)

    WRectangle {
        anchors.fill: parent
        backgroundColorSetName: "theme-gradient-primary-0-background"
        controlsTarget: root
    }

    Item {
        anchors.fill: parent
        clip: true

        Rectangle {
            width: parent.width + root.cornerRadius
            height: parent.height + root.cornerRadius
            radius: root.cornerRadius
            gradient: Gradient {
                GradientStop { position: 0.0; color: ThemeUtils.getColor(root, root.startColorSet) }
                GradientStop { position: 1.0; color: ThemeUtils.getColor(root, root.endColorSet) }
            }
        }
    }
}
