import QtQuick
import Faceloom 1.0

// A coloured tag; a type outside the list draws as Static.
WButton {
    id: root

    enum Type { Static, Overlay, Dark, Cobalt, Lime, Mint, Slate, Violet, Purple, Orange, Gold }

    property int type: FlTag.Static
    readonly property var colorWords: ["static", "overlay", "primary", "cobalt", "lime", "mint", "slate",
                                       "violet", "purple", "orange", "gold"]
    readonly property string colorWord: type >= 0 && type < colorWords.length ? colorWords[type] : "static"

    text: qsTr("New!")
    backgroundColorSetName: "tag-" + colorWord + "-background"
    textColorSetName: "tag-" + colorWord + "-text"
    borderColorSetName: "tag-" + colorWord + "-border"
    leftPadding: 8
    rightPadding: 8
    topPadding: 2
    bottomPadding: 2
    radius: 4
    borderWidth: 1
    font: FontConstants.subheaderSecondary
}
