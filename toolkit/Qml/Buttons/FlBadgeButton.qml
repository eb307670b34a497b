import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A pill with an icon, a text and a count badge.
WButton {
    id: root

    property string iconName: ""
    property string buttonText: ""
    property string badgeText: ""
    property bool badgeVisible: true
    property string iconColorSetName: textColorSetName
    property int iconHeight: 14
    property int iconWidth: 14
    readonly property alias badge: badge
    readonly property alias iconItem: icon

    text: buttonText
    textColorSetName: "button-ghost-text"
    height: iconHeight + 12
    radius: height / 2
    font: FontConstants.bodySecondary
    Accessible.name: tooltip
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 4

            WSvgIcon {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                visible: root.iconName !== ""
                width: root.iconWidth
                height: root.iconHeight
                controlsTarget: root
                svgName: root.iconName
                svgColorSetName: root.iconColorSetName
            }

            WText {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.buttonText !== ""
                text: root.buttonText
                font: root.font
                controlsTarget: root
                textColorSetName: root.textColorSetName
                leftPadding: 0
                rightPadding: 0
            }

            Item {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.badgeVisible
                width: 50
                height: badge.height

                FlBadge {
                    id: badge
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.badgeText
                }
            }
        }
    }
}
