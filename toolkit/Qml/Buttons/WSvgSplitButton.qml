import QtQuick
import Faceloom 1.0

// Two half pills side by side, each with an icon and a text, and an optional separator.
Item {
    id: root

    property string leftIconName: ""
    property string rightIconName: ""
    property string leftCheckedIconName: ""
    property string rightCheckedIconName: ""
    property string leftText: ""
    property string rightText: ""
    property string leftTooltip: ""
    property string rightTooltip: ""
    property bool showSeparator: true
    property string backgroundColorSetName: "button-primary"
    property string borderColorSetName: ""
    property string textColorSetName: "buttonText-primary"
    property string iconColorSetName: "buttonText-secondary"
    readonly property alias leftButton: leftButton
    readonly property alias rightButton: rightButton
    readonly property alias separator: separator

    signal leftClicked()
    signal rightClicked()

    implicitWidth: leftButton.implicitWidth + rightButton.implicitWidth + (showSeparator ? 1 : 0)
    implicitHeight: 30
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Row {
        anchors.fill: parent

        WSvgSplitButtonHalf {
            id: leftButton
            height: root.height
            roundEdge: root.LayoutMirroring.enabled ? WHalfPill.Right : WHalfPill.Left
            iconName: root.leftIconName
            checkedIconName: root.leftCheckedIconName
            text: root.leftText
            tooltip: root.leftTooltip
            backgroundColorSetName: root.backgroundColorSetName
            borderColorSetName: root.borderColorSetName
            textColorSetName: root.textColorSetName
            iconColorSetName: root.iconColorSetName
            onClicked: root.leftClicked()
        }

        WSeparator {
            id: separator
            visible: root.showSeparator
            width: 1
            height: root.height
        }

        WSvgSplitButtonHalf {
            id: rightButton
            height: root.height
            roundEdge: root.LayoutMirroring.enabled ? WHalfPill.Left : WHalfPill.Right
            iconName: root.rightIconName
            checkedIconName: root.rightCheckedIconName
            text: root.rightText
            tooltip: root.rightTooltip
            backgroundColorSetName: root.backgroundColorSetName
            borderColorSetName: root.borderColorSetName
            textColorSetName: root.textColorSetName
            iconColorSetName: root.iconColorSetName
            onClicked: root.rightClicked()
        }
    }
}
