import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// One half of a split button: icon (its checked icon while checked) and text on a half pill.
WButton {
    id: root

    property string iconName: ""
    property string checkedIconName: ""
    property string iconColorSetName: "buttonText-secondary"
    property int roundEdge: WHalfPill.Left
    readonly property string shownIcon: checked && checkedIconName !== "" ? checkedIconName : iconName
    readonly property var backgroundColorSet: App.getColorSet(backgroundColorSetName, themeType)
    readonly property var borderColorSet: App.getColorSet(visualFocus ? focusColorSetName : borderColorSetName, themeType)
    readonly property alias iconItem: icon

    horizontalAlignment: Text.AlignHCenter
    leftPadding: 8
    rightPadding: 8
    Accessible.name: tooltip !== "" ? tooltip : text

    background: WHalfPill {
        edge: root.roundEdge
        backgroundColor: ThemeUtils.getColor(root, root.backgroundColorSet)
        borderColor: ThemeUtils.getColor(root, root.borderColorSet)
        borderWidth: root.visualFocus ? root.borderWidth + 1 : root.borderWidth
    }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: Math.max(icon.height, label.implicitHeight)

        Row {
            id: row
            anchors.centerIn: parent
            spacing: 4

            WSvgIcon {
                id: icon
                anchors.verticalCenter: parent.verticalCenter
                visible: root.shownIcon !== ""
                controlsTarget: root
                svgName: root.shownIcon
                svgColorSetName: root.iconColorSetName
                width: 12
            }

            WText {
                id: label
                anchors.verticalCenter: parent.verticalCenter
                visible: root.text !== ""
                text: root.text
                font: root.font
                controlsTarget: root
                textColorSetName: root.textColorSetName
                leftPadding: 0
                rightPadding: 0
            }
        }
    }
}
