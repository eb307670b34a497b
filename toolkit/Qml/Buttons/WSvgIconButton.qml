import QtQuick

// An icon-only button.
WButton {
    id: root

    property string iconName: ""
    property string iconColorSetName: "buttonText-secondary"
    property int iconWidth: 12
    property int iconHeight: 12
    readonly property alias iconItem: icon

    leftPadding: 0
    rightPadding: 0
    Accessible.name: tooltip

    contentItem: Item {
        implicitWidth: icon.width
        implicitHeight: icon.height

        WSvgIcon {
            id: icon
            anchors.centerIn: parent
            width: root.iconWidth
            height: root.iconHeight
            controlsTarget: root
            themeType: root.themeType
            svgName: root.iconName
            svgColorSetName: root.iconColorSetName
        }
    }
}
