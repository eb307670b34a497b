import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Perivox 1.0

// Two checkable halves of which one is checked at a time. Right and Left move between them.
RowLayout {
    id: root

    property string leftButtonIcon: ""
    property string rightButtonIcon: ""
    property string leftAccessibleName: ""
    property string rightAccessibleName: ""
    property string themeType: App.themeMode
    readonly property alias leftButton: leftButton
    readonly property alias rightButton: rightButton

    spacing: 0
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    T.ButtonGroup {
        buttons: [leftButton, rightButton]
        exclusive: true
    }

    FlDualButtonHalf {
        id: leftButton
        outerFirst: true
        checkable: true
        iconName: root.leftButtonIcon
        iconSize: 12
        themeType: root.themeType
        backgroundColorSetName: checked ? "toggleButton-active-background" : "toggleButton-inactive-background"
        borderColorSetName: checked ? "toggleButton-active-border" : "toggleButton-inactive-border"
        iconColorSetName: checked ? "toggleButton-active-text" : "toggleButton-inactive-text"
        Accessible.name: root.leftAccessibleName
        Layout.preferredWidth: 28
        Layout.preferredHeight: 28
        Keys.onRightPressed: rightButton.forceActiveFocus(Qt.TabFocusReason)
    }

    FlDualButtonHalf {
        id: rightButton
        outerFirst: false
        checkable: true
        iconName: root.rightButtonIcon
        iconSize: 12
        themeType: root.themeType
        backgroundColorSetName: checked ? "toggleButton-active-background" : "toggleButton-inactive-background"
        borderColorSetName: checked ? "toggleButton-active-border" : "toggleButton-inactive-border"
        iconColorSetName: checked ? "toggleButton-active-text" : "toggleButton-inactive-text"
        Accessible.name: root.rightAccessibleName
        Layout.preferredWidth: 28
        Layout.preferredHeight: 28
        Keys.onLeftPressed: leftButton.forceActiveFocus(Qt.TabFocusReason)
    }
}
