import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A round button of the camera picture's overlay: an icon only, named for screen readers.
WButton {
    id: root

    property string iconName: ""
    property string iconColorSetName: "button-overlay-text"
    property int iconSize: 20
    readonly property alias iconItem: iconItem

    width: 40
    height: 40
    radius: 20
    padding: 0
    backgroundColorSetName: "button-overlay-background"
    borderColorSetName: "button-overlay-border"
    Accessible.name: tooltip

    contentItem: Item {
        WSvgIcon {
            id: iconItem
            anchors.centerIn: parent
            width: root.iconSize
            height: root.iconSize
            svgName: root.iconName
            svgColorSetName: root.iconColorSetName
        }
    }
}
