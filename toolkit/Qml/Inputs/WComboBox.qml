import QtQuick
import QtQuick.Templates as T
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils
import "ComboText.js" as ComboText

// The older combo box, coloured by token names. Its rows are objects with `text` and an optional
// `tooltip`, which a row shows beside itself while hovered or reached by keyboard.
T.ComboBox {
    id: root

    property string backgroundColorSetName: "combobox-background"
    property string backgroundBorderColorSetName: "combobox-border"
    property string delegateItemHighlightColor: "listitem-background"
    property string delegateItemNormalColor: "listitem-background"
    property string textSelectedColorSetName: "listitem-textprimary"
    property string textColorSetName: "combobox-text"
    property int backgroundBorderRadius: 0
    property int popupRadius: 0
    property int popupItemRadius: 0
    property int popupPadding: 1
    property int arrowIconSize: 12
    property int textElide: Text.ElideNone
    property int textFormat: Text.AutoText
    property bool tickEnabled: false
    property bool itemTooltipEnabled: false
    // Set by a Tab or Shift+Tab focus change, cleared by the mouse.
    property bool keyboardNavigation: false
    property string themeType: App.themeMode
    readonly property var backgroundColorSet: App.getColorSet(backgroundColorSetName, themeType)
    readonly property var borderColorSet: App.getColorSet(backgroundBorderColorSetName, themeType)
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property alias list: list
    readonly property alias scrollBar: scrollBar

    function focusAndHighlight() {
        forceActiveFocus()
    }

    textRole: "text"
    implicitWidth: 200
    implicitHeight: 32
    leftPadding: 12
    rightPadding: 12 + arrowIconSize + 8
    font: FontConstants.bodyPrimary
    onActivated: focusAndHighlight()
    onActiveFocusChanged: {
        if (activeFocus && (focusReason === Qt.TabFocusReason || focusReason === Qt.BacktabFocusReason))
            keyboardNavigation = true
    }

    HoverHandler {
        onHoveredChanged: root.keyboardNavigation = false
    }

    delegate: WComboBoxRow {
        comboBox: root
    }

    indicator: FlSvgResource {
        x: root.mirrored ? 8 : root.width - width - 8
        y: (root.height - height) / 2
        width: root.arrowIconSize
        height: root.arrowIconSize
        svgName: root.popup.visible ? "arrow-up-bold" : "arrow-down-bold"
        svgColor: root.textColorSet.isValid ? root.textColorSet.normal : "transparent"
    }

    contentItem: Text {
        text: root.displayText
        font: root.font
        elide: root.textElide
        textFormat: root.textFormat
        verticalAlignment: Text.AlignVCenter
        color: ThemeUtils.getColor(root, root.textColorSet)
    }

    background: Rectangle {
        radius: root.backgroundBorderRadius
        color: ThemeUtils.getColor(root, root.backgroundColorSet)
        border.width: root.borderColorSet.isValid ? 1 : 0
        border.color: ThemeUtils.getColor(root, root.borderColorSet)
    }

    popup: T.Popup {
        y: root.height - 1
        width: root.width
        implicitHeight: Math.min(list.contentHeight + topPadding + bottomPadding, 400)
        padding: root.popupPadding
        onOpened: list.currentIndex = root.currentIndex
        onClosed: root.focusAndHighlight()

        contentItem: ListView {
            id: list
            clip: true
            model: root.delegateModel
            currentIndex: root.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: DScrollBar {
                id: scrollBar
                policy: list.contentHeight > list.height ? T.ScrollBar.AlwaysOn : T.ScrollBar.AlwaysOff
            }
        }

        background: Rectangle {
            radius: root.popupRadius
            color: ThemeUtils.getColor(null, root.backgroundColorSet)
            border.width: root.borderColorSet.isValid ? 1 : 0
            border.color: ThemeUtils.getColor(null, root.borderColorSet)
        }
    }
}
