import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A count badge: numbers above `maxNumber` read "<max>+", negative ones 0, other text as it is.
WRectangle {
    id: root

    enum BadgeType { Core, Subtle }

    property string text: ""
    property int maxNumber: 99
    property int badgeType: FlBadge.Core
    readonly property bool isNumber: /^\s*[-+]?\d+\s*$/.test(text)
    readonly property string shownText: {
        if (!isNumber)
            return text
        var value = parseInt(text, 10)
        if (value < 0)
            return "0"
        return value > maxNumber ? maxNumber + "+" : String(value)
    }
    readonly property int horizontalPadding: isNumber ? 8 : 16
    property string textColorSetName: badgeType === FlBadge.Subtle ? "label-secondary-text" : "badge-text"
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property alias label: label

    backgroundColorSetName: badgeType === FlBadge.Subtle ? "message-badge-regular-background" : "badge-background"
    height: 18
    radius: height / 2
    width: shownText.length <= 1 ? height : label.implicitWidth + horizontalPadding
    Accessible.role: Accessible.StaticText
    Accessible.name: shownText

    Text {
        id: label
        anchors.centerIn: parent
        text: root.shownText
        // The design names a tag label font the constants lack; this is their 12-pixel semibold.
        font: FontConstants.bodyTertiarySemiBold
        color: ThemeUtils.getColor(root.controlsTarget, root.textColorSet)
    }
}
