import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A text half with icons joined to a square icon half. Right arrow moves between the halves.
RowLayout {
    id: root

    property string text: ""
    property string leftButtonIcon: ""
    property string middleButtonIcon: ""
    property string rightButtonIcon: ""
    property string leftAccessibleName: text
    property string rightAccessibleName: ""
    property bool enableResize: true
    property bool isOverlay: false
    property string themeType: App.themeMode
    readonly property string backgroundColorSetName: isOverlay ? "dualbutton-overlay-button-background" : "dualbutton-standard-button-background"
    readonly property string borderColorSetName: isOverlay ? "dualbutton-overlay-border" : "dualbutton-standard-border"
    readonly property string textColorSetName: isOverlay ? "dualbutton-overlay-button-text" : "dualbutton-standard-button-text"
    readonly property alias leftButton: leftButton
    readonly property alias rightButton: rightButton
    readonly property alias divider: divider

    spacing: 0
    height: 30
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    T.ButtonGroup {
        buttons: [leftButton, rightButton]
        exclusive: true
    }

    FlDualButtonHalf {
        id: leftButton
        outerFirst: true
        text: root.text
        themeType: root.themeType
        backgroundColorSetName: root.backgroundColorSetName
        borderColorSetName: root.borderColorSetName
        Accessible.name: root.leftAccessibleName
        Layout.preferredHeight: 30
        Layout.fillWidth: root.enableResize
        Layout.preferredWidth: implicitWidth
        Layout.maximumWidth: implicitWidth
        Layout.minimumWidth: root.enableResize ? implicitWidth - label.implicitWidth / 2 : implicitWidth
        font: FontConstants.subheaderPrimary
        Keys.onRightPressed: rightButton.forceActiveFocus(Qt.TabFocusReason)

        contentItem: RowLayout {
            spacing: 5

            WSvgIcon {
                visible: root.leftButtonIcon !== ""
                Layout.leftMargin: 5
                width: 16
                height: 16
                controlsTarget: leftButton
                svgName: root.leftButtonIcon
                svgColorSetName: root.textColorSetName
            }

            WText {
                id: label
                Layout.fillWidth: true
                text: root.text
                font: leftButton.font
                elide: Text.ElideRight
                controlsTarget: leftButton
                textColorSetName: root.textColorSetName
                leftPadding: 5
                rightPadding: 0
            }

            WSvgIcon {
                visible: root.middleButtonIcon !== ""
                Layout.rightMargin: 5
                width: 16
                height: 16
                controlsTarget: leftButton
                svgName: root.middleButtonIcon
                svgColorSetName: root.textColorSetName
            }
        }
    }

    Rectangle {
        id: divider
        Layout.preferredWidth: 1
        Layout.preferredHeight: 30
        color: ThemeUtils.getColor(null, App.getColorSet(root.borderColorSetName, root.themeType))
    }

    FlDualButtonHalf {
        id: rightButton
        outerFirst: false
        iconName: root.rightButtonIcon
        themeType: root.themeType
        backgroundColorSetName: root.backgroundColorSetName
        borderColorSetName: root.borderColorSetName
        iconColorSetName: root.textColorSetName
        Accessible.name: root.rightAccessibleName
        Layout.preferredWidth: 30
        Layout.preferredHeight: 30
        Keys.onRightPressed: leftButton.forceActiveFocus(Qt.TabFocusReason)
    }
}
