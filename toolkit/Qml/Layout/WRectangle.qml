import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A rectangle whose fill follows the theme and the interaction state of `controlsTarget`.
Rectangle {
    id: root

    property string backgroundColorSetName: "background-primary"
    property var controlsTarget: root
    // Passed to every lookup so that the colours are looked up again when the theme changes.
    property string themeType: App.themeMode
    readonly property var backgroundColorSet: App.getColorSet(backgroundColorSetName, themeType)

    color: ThemeUtils.getColor(controlsTarget, backgroundColorSet)
}
