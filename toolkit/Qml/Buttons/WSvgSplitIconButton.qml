import QtQuick

// A framed pair of icon buttons with an optional separator between them.
WFrame {
    id: root

    property string leftIconName: ""
    property string rightIconName: ""
    property string leftCheckedIconName: ""
    property string rightCheckedIconName: ""
    property string leftTooltip: ""
    property string rightTooltip: ""
    property bool leftCheckable: false
    property bool rightCheckable: false
    property bool showSeparator: true
    property string iconColorSetName: "buttonText-secondary"
    property string buttonColorSetName: "button-primary"
    readonly property alias leftButton: leftButton
    readonly property alias rightButton: rightButton
    readonly property alias separator: separator

    signal leftClicked()
    signal rightClicked()

    implicitWidth: 2 * implicitHeight + (showSeparator ? 1 : 0)
    implicitHeight: 30
    radius: height / 2
    clip: true
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    Row {
        anchors.fill: parent

        WSvgIconButton {
            id: leftButton
            width: (root.width - (root.showSeparator ? 1 : 0)) / 2
            height: root.height
            checkable: root.leftCheckable
            iconName: checked && root.leftCheckedIconName !== "" ? root.leftCheckedIconName : root.leftIconName
            iconColorSetName: root.iconColorSetName
            backgroundColorSetName: root.buttonColorSetName
            tooltip: root.leftTooltip
            onClicked: root.leftClicked()
        }

        WSeparator {
            id: separator
            visible: root.showSeparator
            width: 1
            height: root.height
        }

        WSvgIconButton {
            id: rightButton
            width: (root.width - (root.showSeparator ? 1 : 0)) / 2
            height: root.height
            checkable: root.rightCheckable
            iconName: checked && root.rightCheckedIconName !== "" ? root.rightCheckedIconName : root.rightIconName
            iconColorSetName: root.iconColorSetName
            backgroundColorSetName: root.buttonColorSetName
            tooltip: root.rightTooltip
            onClicked: root.rightClicked()
        }
    }
}
