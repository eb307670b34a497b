import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// Two joined icon halves, side by side or stacked. Right (side by side) or Up (stacked) moves from
// the first half to the second.
GridLayout {
    id: root

    property string leftButtonIcon: ""
    property string rightButtonIcon: ""
    property string leftAccessibleName: ""
    property string rightAccessibleName: ""
    property bool horizontal: true
    property bool isOverlay: false
    property string themeType: App.themeMode
    readonly property string backgroundColorSetName: isOverlay ? "dualbutton-overlay-background" : "dualbutton-standard-background"
    readonly property string borderColorSetName: isOverlay ? "dualbutton-overlay-border" : "dualbutton-standard-border"
    readonly property string iconColorSetName: isOverlay ? "dualbutton-overlay-button-text" : "dualbutton-standard-button-text"
    readonly property alias leftButton: leftButton
    readonly property alias rightButton: rightButton

    flow: horizontal ? GridLayout.LeftToRight : GridLayout.TopToBottom
    rows: horizontal ? 1 : 3
    columns: horizontal ? 3 : 1
    rowSpacing: 0
    columnSpacing: 0
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    T.ButtonGroup {
        buttons: [leftButton, rightButton]
        exclusive: true
    }

    FlDualButtonHalf {
        id: leftButton
        outerFirst: true
        stacked: !root.horizontal
        iconName: root.leftButtonIcon
        themeType: root.themeType
        backgroundColorSetName: root.backgroundColorSetName
        borderColorSetName: root.borderColorSetName
        iconColorSetName: root.iconColorSetName
        Accessible.name: root.leftAccessibleName
        Layout.preferredWidth: 30
        Layout.preferredHeight: 30
        Keys.onPressed: (event) => {
            if ((root.horizontal && event.key === Qt.Key_Right) || (!root.horizontal && event.key === Qt.Key_Up)) {
                event.accepted = true
                rightButton.forceActiveFocus(Qt.TabFocusReason)
            }
        }
    }

    Rectangle {
        Layout.preferredWidth: root.horizontal ? 1 : 30
        Layout.preferredHeight: root.horizontal ? 30 : 1
        color: ThemeUtils.getColor(null, App.getColorSet(root.borderColorSetName, root.themeType))
    }

    FlDualButtonHalf {
        id: rightButton
        outerFirst: false
        stacked: !root.horizontal
        iconName: root.rightButtonIcon
        themeType: root.themeType
        backgroundColorSetName: root.backgroundColorSetName
        borderColorSetName: root.borderColorSetName
        iconColorSetName: root.iconColorSetName
        Accessible.name: root.rightAccessibleName
        Layout.preferredWidth: 30
        Layout.preferredHeight: 30
    }
}
