import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils
import "ComboText.js" as ComboText

// The current combo box. Its popup is as tall as its rows, at most `popupMaxHeight`, and scrolls
// beyond that; closing it gives the box its focus back.
T.ComboBox {
    id: root

    property int popupMaxHeight: 180
    property string themeType: App.themeMode
    readonly property var backgroundColorSet: App.getColorSet("combobox-background", themeType)
    readonly property var borderColorSet: App.getColorSet(visualFocus ? "global-focus-outline" : "combobox-border", themeType)
    readonly property var iconColorSet: App.getColorSet("combobox-icon", themeType)
    readonly property var popupBackgroundColorSet: App.getColorSet("menulistbackground-primary-background", themeType)
    readonly property var popupBorderColorSet: App.getColorSet("menulistbackground-primary-border", themeType)
    readonly property alias list: list
    readonly property alias scrollBar: scrollBar

    implicitWidth: 180
    implicitHeight: 32
    leftPadding: 12
    rightPadding: 12 + 12 + 10
    font: FontConstants.bodyPrimary
    focusPolicy: Qt.StrongFocus

    delegate: FlComboBoxRow {
        comboBox: root
    }

    indicator: FlSvgResource {
        x: root.mirrored ? 10 : root.width - width - 10
        y: (root.height - height) / 2
        width: 12
        height: 12
        svgName: root.popup.visible ? "arrow-up-bold" : "arrow-down-bold"
        svgColor: root.iconColorSet.isValid ? root.iconColorSet.normal : "transparent"
    }

    contentItem: Text {
        text: root.displayText
        font: root.font
        elide: Text.ElideMiddle
        verticalAlignment: Text.AlignVCenter
        color: ThemeUtils.getColor(root, App.getColorSet("combobox-text", root.themeType))
    }

    background: Rectangle {
        radius: 8
        color: ThemeUtils.getColor(root, root.backgroundColorSet)
        border.width: root.visualFocus ? 2 : 1
        border.color: root.borderColorSet.isValid ? root.borderColorSet.normal : "transparent"
    }

    popup: T.Popup {
        y: root.height + 4
        width: root.width
        height: Math.min(list.contentHeight + topPadding + bottomPadding, root.popupMaxHeight)
        topPadding: 8
        bottomPadding: 8
        leftPadding: 4
        rightPadding: 4
        onClosed: root.forceActiveFocus()

        contentItem: ListView {
            id: list
            clip: true
            spacing: 2
            model: root.delegateModel
            currentIndex: root.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            T.ScrollBar.vertical: DScrollBar {
                id: scrollBar
                policy: list.contentHeight > list.height ? T.ScrollBar.AlwaysOn : T.ScrollBar.AlwaysOff
            }
        }

        background: Rectangle {
            radius: 12
            color: root.popupBackgroundColorSet.isValid ? root.popupBackgroundColorSet.normal : "transparent"
            border.width: 1
            border.color: root.popupBorderColorSet.isValid ? root.popupBorderColorSet.normal : "transparent"
        }
    }
}
