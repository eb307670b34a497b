import QtQuick
import QtQuick.Controls.Basic
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

Label {
    id: root

    property string textColorSetName: ""
    property var controlsTarget: root
    property string themeType: App.themeMode
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)

    color: ThemeUtils.getColor(controlsTarget, textColorSet)
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
