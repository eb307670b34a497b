import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils
import "ComboText.js" as ComboText

// A row of WComboBox. Its tooltip, when it says more than the text, shows below the row, or above
// it when the window has no room below.
T.ItemDelegate {
    id: root

    required property T.ComboBox comboBox
    required property int index
    required property var model
    property var modelData: model ? model.modelData : undefined
    property string themeType: App.themeMode
    readonly property string rowText: ComboText.rowText(modelData, model, comboBox.textRole)
    readonly property string rowTooltip: {
        var tip = ComboText.rowField(modelData, model, "tooltip")
        return tip === undefined || tip === null ? "" : String(tip)
    }
    readonly property bool isCurrent: comboBox.currentIndex === index
    readonly property bool showsTooltip: comboBox.itemTooltipEnabled && rowTooltip !== "" && rowTooltip !== rowText
                                         && (hovered || (comboBox.keyboardNavigation && visualFocus))
    property bool tooltipBelow: true
    readonly property var backgroundColorSet: App.getColorSet(highlighted ? comboBox.delegateItemHighlightColor : comboBox.delegateItemNormalColor, themeType)
    readonly property var textColorSet: App.getColorSet(isCurrent ? comboBox.textSelectedColorSetName : comboBox.textColorSetName, themeType)
    readonly property alias toolTip: toolTip

    function placeToolTip() {
        var window = root.Window.window
        var bottom = root.mapToItem(null, 0, root.height).y
        tooltipBelow = !window || bottom + toolTip.implicitHeight <= window.height
        toolTip.arrowAnchor = tooltipBelow ? WBalloon.Top : WBalloon.Bottom
        toolTip.show(rowTooltip, root.mapToGlobal(root.width / 2, tooltipBelow ? root.height : 0))
    }

    width: ListView.view ? ListView.view.width : implicitWidth
    height: 40
    leftPadding: 12
    rightPadding: 12 + (comboBox.tickEnabled ? 20 : 0)
    highlighted: comboBox.highlightedIndex === index
    hoverEnabled: true
    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("%1, %2, %3").arg(rowText).arg(isCurrent ? qsTr("selected") : "").arg(rowTooltip)
    onShowsTooltipChanged: {
        if (showsTooltip)
            placeToolTip()
        else
            toolTip.close()
    }
    onHoveredChanged: {
        if (hovered)
            comboBox.keyboardNavigation = false
    }

    contentItem: Text {
        text: root.rowText
        font: root.comboBox.font
        elide: root.comboBox.textElide
        textFormat: root.comboBox.textFormat
        verticalAlignment: Text.AlignVCenter
        color: ThemeUtils.getColor(root, root.textColorSet)
    }

    FlSvgResource {
        x: root.mirrored ? 8 : root.width - width - 8
        y: (root.height - height) / 2
        width: 12
        height: 12
        visible: root.comboBox.tickEnabled && root.isCurrent
        svgName: "check-regular"
        svgColor: root.textColorSet.isValid ? root.textColorSet.normal : "transparent"
    }

    background: Rectangle {
        radius: root.comboBox.popupItemRadius
        color: ThemeUtils.getColor(null, root.backgroundColorSet)
    }

    WToolTip {
        id: toolTip
        backgroundColorSetName: "menulistbackground-primary-background"
        borderColorSetName: "menulistbackground-primary-border"
        radius: 8
    }
}
