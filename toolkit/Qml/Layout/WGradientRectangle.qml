import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

FocusScope {
    id: root

    property string gradientStartColourSetName: "theme-gradient-secondary-0-background"
    property string gradientEndColourSetName: "theme-gradient-secondary-1-background"
    property alias radius: fill.radius
    property string themeType: App.themeMode
    readonly property var startColorSet: App.getColorSet(gradientStartColourSetName, themeType)
    readonly property var endColorSet: App.getColorSet(gradientEndColourSetName, themeType)

    Rectangle {
        id: fill
        anchors.fill: parent
        radius: 0
        gradient: Gradient {
            GradientStop { position: 0.0; color: ThemeUtils.getColor(root, root.startColorSet) }
            GradientStop { position: 1.0; color: ThemeUtils.getColor(root, root.endColorSet) }
        }
    }
}
