import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// The older check box: a rounded box with a tick and an elided label.
T.CheckBox {
    id: root

    property int checkboxSize: 16
    property int checkboxRadius: 2
    property string checkIconName: "check-regular"
    property string textColorSetName: "checkbox-checked-text"
    property string themeType: App.themeMode
    readonly property bool looksChecked: checkState !== Qt.Unchecked
    readonly property var boxColorSet: App.getColorSet(looksChecked ? "checkbox-checked-background" : "checkbox-unchecked-background", themeType)
    readonly property var borderColorSet: App.getColorSet(looksChecked ? "checkbox-checked-border" : "checkbox-unchecked-border", themeType)
    readonly property var tickColorSet: App.getColorSet("checkbox-checked-icon", themeType)
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property alias tick: tick

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitIndicatorHeight + topPadding + bottomPadding, implicitContentHeight + topPadding + bottomPadding)
    spacing: 10
    padding: 0
    font: FontConstants.bodyPrimary
    Accessible.role: Accessible.CheckBox
    Accessible.name: text

    indicator: Rectangle {
        x: root.mirrored ? root.width - width - root.rightPadding : root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        width: root.checkboxSize
        height: root.checkboxSize
        radius: root.checkboxRadius
        color: ThemeUtils.getColor(root, root.boxColorSet)
        border.width: 1
        border.color: ThemeUtils.getColor(root, root.borderColorSet)

        FlSvgResource {
            id: tick
            anchors.centerIn: parent
            width: 10
            height: 10
            visible: root.looksChecked
            svgName: root.checkIconName
            svgColor: root.tickColorSet.isValid ? root.tickColorSet.normal : "transparent"
        }
    }

    contentItem: Text {
        leftPadding: root.mirrored ? 0 : root.indicator.width + root.spacing
        rightPadding: root.mirrored ? root.indicator.width + root.spacing : 10
        text: root.text
        font: root.font
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: ThemeUtils.getColor(root, root.textColorSet)
    }
}
