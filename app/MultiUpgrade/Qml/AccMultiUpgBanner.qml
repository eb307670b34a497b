import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The coloured strip under the accessories: an icon in the text's colour and wrapped text. A
// one-line text is a pill with icon and text centred together; a longer one a rounded box with
// the icon at the left. The prompt keeps the icon near the top of a longer text, the window
// centres it on an odd number of lines.
WRectangle {
    id: root

    property string iconName: ""
    property string text: ""
    property string textColorSetName: ""
    property bool promptStyle: false
    readonly property int lineCount: Math.max(1, bannerText.lineCount)
    readonly property bool multiLine: lineCount > 1

    height: bannerText.height + 10
    radius: multiLine ? 8 : 16

    WSvgIcon {
        id: icon
        objectName: "bannerIcon"
        width: 16
        height: 16
        x: root.multiLine ? 12 : Math.round((root.width - 16 - bannerText.implicitWidth) / 2)
        y: root.promptStyle ? (root.multiLine ? 11 : 8)
                            : (root.lineCount % 2 === 0 ? 8 : Math.round((root.height - 16) / 2))
        svgName: root.iconName
        svgColorSetName: root.textColorSetName
    }

    WText {
        id: bannerText
        objectName: "bannerText"
        x: icon.x + icon.width + 5
        y: 5
        width: root.width - 12 - 16 - 5 - 12
        text: root.text
        font: FontConstants.bodySecondary
        textColorSetName: root.textColorSetName
        wrapMode: Text.Wrap
        lineHeight: 1.1
    }
}
