import QtQuick
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

Text {
    id: root

    property string textColorSetName: "text-primary"
    property var controlsTarget: root
    property string themeType: App.themeMode
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property bool empty: text.length === 0
    property alias toolTipText: toolTip.text
    property alias textMouseArea: toolTip

    color: ThemeUtils.getColor(controlsTarget, textColorSet)
    font: FontConstants.bodySecondary
    leftPadding: 12
    rightPadding: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    WSystemToolTip {
        id: toolTip
        text: root.text
        showWhen: root.truncated
    }
}
