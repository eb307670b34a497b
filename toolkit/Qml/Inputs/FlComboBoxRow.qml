import QtQuick
import QtQuick.Templates as T
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils
import "ComboText.js" as ComboText

// A row of FlComboBox: its text, a tick on the chosen row, and a name that says where it is.
T.ItemDelegate {
    id: root

    required property T.ComboBox comboBox
    required property int index
    required property var model
    property var modelData: model ? model.modelData : undefined
    property string themeType: App.themeMode
    readonly property string rowText: ComboText.rowText(modelData, model, comboBox.textRole)
    readonly property bool selected: comboBox.currentIndex === index
    readonly property var backgroundColorSet: App.getColorSet("listitem-background", themeType)
    readonly property var textColorSet: App.getColorSet("listitem-textprimary", themeType)
    readonly property var tickColorSet: App.getColorSet("listitem-tick", themeType)
    readonly property var focusColorSet: App.getColorSet("global-focus-outline", themeType)
    readonly property alias tick: tick

    width: ListView.view ? ListView.view.width : implicitWidth
    height: 32
    leftPadding: 8
    rightPadding: 8 + 16 + 8
    highlighted: comboBox.highlightedIndex === index
    hoverEnabled: true
    Accessible.role: Accessible.ListItem
    Accessible.name: qsTr("%1, %2, %3").arg(rowText)
                                       .arg(selected ? qsTr("selected") : qsTr("not selected"))
                                       .arg(qsTr("%1 of %2").arg(index + 1).arg(comboBox.count))
    Keys.onEscapePressed: {
        comboBox.popup.close()
        comboBox.forceActiveFocus()
    }

    contentItem: Text {
        text: root.rowText
        font: root.comboBox.font
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        color: ThemeUtils.getColor(root, root.textColorSet)
    }

    FlSvgResource {
        id: tick
        x: root.mirrored ? 8 : root.width - width - 8
        y: (root.height - height) / 2
        width: 16
        height: 16
        visible: root.selected
        svgName: "check-bold"
        svgColor: root.tickColorSet.isValid ? root.tickColorSet.normal : "transparent"
    }

    background: Rectangle {
        radius: 6
        color: ThemeUtils.getColor(root, root.backgroundColorSet)
        border.width: root.visualFocus ? 2 : 0
        border.color: root.focusColorSet.isValid ? root.focusColorSet.normal : "transparent"
    }
}
