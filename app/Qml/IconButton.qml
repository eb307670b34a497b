import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A round button with an icon left of its text.
WButton {
    id: root

    property string leftIcon: ""
    property int iconSize: 14
    property string iconColorSetName: textColorSetName

    radius: height / 2
    leftPadding: 12
    rightPadding: 12

    WSvgIcon {
        id: icon
        objectName: "iconButtonIcon"
        visible: root.leftIcon !== ""
        x: root.mirrored ? root.width - root.leftPadding - width : root.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        width: root.iconSize
        height: root.iconSize
        svgName: root.leftIcon
        svgColorSetName: root.iconColorSetName
    }

    Binding {
        target: root.label
        property: "leftPadding"
        value: root.leftIcon !== "" ? root.iconSize + 6 : 0
    }
}
