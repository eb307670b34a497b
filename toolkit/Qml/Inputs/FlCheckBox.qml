import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// The current check box. A partially checked box looks checked: tick and checked colours.
T.CheckBox {
    id: root

    property bool autoWrapMode: false
    property string accessibleText: ""
    property string themeType: App.themeMode
    readonly property bool looksChecked: checkState !== Qt.Unchecked
    readonly property var boxColorSet: App.getColorSet(looksChecked ? "checkbox-checked-background" : "checkbox-unchecked-background", themeType)
    readonly property var borderColorSet: App.getColorSet(looksChecked ? "checkbox-checked-border" : "checkbox-unchecked-border", themeType)
    readonly property var tickColorSet: App.getColorSet("checkbox-checked-icon", themeType)
    readonly property var textColorSet: App.getColorSet(looksChecked ? "checkbox-checked-text" : "checkbox-unchecked-text", themeType)
    readonly property alias tick: tick
    readonly property alias label: label

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitIndicatorHeight + topPadding + bottomPadding, implicitContentHeight + topPadding + bottomPadding)
    spacing: 8
    padding: 0
    font: FontConstants.bodyPrimary
    Accessible.role: Accessible.CheckBox
    Accessible.name: accessibleText !== "" ? accessibleText : text

    indicator: Rectangle {
        x: root.mirrored ? root.width - width - root.rightPadding : root.leftPadding
        y: root.autoWrapMode ? root.topPadding + 4 : root.topPadding + (root.availableHeight - height) / 2
        width: 16
        height: 16
        radius: 2
        color: ThemeUtils.getColor(root, root.boxColorSet)
        border.width: 1
        border.color: ThemeUtils.getColor(root, root.borderColorSet)

        FlSvgResource {
            id: tick
            anchors.centerIn: parent
            width: 12
            height: 12
            visible: root.looksChecked
            svgName: "check-bold"
            svgColor: root.tickColorSet.isValid ? root.tickColorSet.normal : "transparent"
        }
    }

    contentItem: Text {
        id: label
        leftPadding: root.mirrored ? 0 : root.indicator.width + root.spacing
        rightPadding: root.mirrored ? root.indicator.width + root.spacing : 0
        text: root.text
        font: root.font
        wrapMode: Text.Wrap
        elide: root.autoWrapMode ? Text.ElideNone : Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: ThemeUtils.getColor(root, root.textColorSet)
    }
}
