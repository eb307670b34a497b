import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A radio button: a ring with a dot while checked; keyboard focus draws the outer ring in the focus
// colour and moves the inner ring in.
T.RadioButton {
    id: root

    property font textFontName: FontConstants.bodyPrimary
    property int elide: Text.ElideRight
    property bool autoWrapMode: false
    property string accessibleText: ""
    property int radioButtonRightPadding: 12
    property real textWidth: -1
    property string themeType: App.themeMode
    readonly property string stateWord: checked ? "checked" : "unchecked"
    readonly property var backgroundColorSet: App.getColorSet("radio-" + stateWord + "-background", themeType)
    readonly property var borderColorSet: App.getColorSet("radio-" + stateWord + "-border", themeType)
    readonly property var textColorSet: App.getColorSet("radio-" + stateWord + "-text", themeType)
    readonly property var dotColorSet: App.getColorSet("radio-checked-icon", themeType)
    readonly property var focusColorSet: App.getColorSet("global-focus-outline", themeType)
    readonly property alias ring: ring
    readonly property alias innerRing: innerRing

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitIndicatorHeight + topPadding + bottomPadding, implicitContentHeight + topPadding + bottomPadding)
    spacing: 8
    padding: 0
    rightPadding: radioButtonRightPadding
    font: textFontName
    Accessible.role: Accessible.RadioButton
    Accessible.name: accessibleText !== "" ? accessibleText : text

    indicator: Rectangle {
        id: ring
        x: root.mirrored ? root.width - width - root.rightPadding : root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        width: 16
        height: 16
        radius: 8
        color: "transparent"
        border.width: root.visualFocus ? 2 : 1
        border.color: root.visualFocus && root.focusColorSet.isValid ? root.focusColorSet.normal
                                                                     : ThemeUtils.getColor(root, root.borderColorSet)

        Rectangle {
            id: innerRing
            readonly property int inset: root.visualFocus ? 3 : 1
            anchors.fill: parent
            anchors.margins: inset
            radius: width / 2
            color: root.checked && root.dotColorSet.isValid ? root.dotColorSet.normal : ThemeUtils.getColor(root, root.backgroundColorSet)
            border.width: root.checked ? 4 : 0
            border.color: ThemeUtils.getColor(root, root.backgroundColorSet)
        }
    }

    contentItem: Text {
        leftPadding: root.mirrored ? 0 : root.indicator.width + root.spacing
        rightPadding: root.mirrored ? root.indicator.width + root.spacing : 0
        width: root.textWidth > 0 ? root.textWidth : implicitWidth
        text: root.text
        font: root.font
        wrapMode: root.autoWrapMode ? Text.Wrap : Text.NoWrap
        elide: root.autoWrapMode ? Text.ElideNone : root.elide
        verticalAlignment: Text.AlignVCenter
        color: ThemeUtils.getColor(root, root.textColorSet)
    }
}
