import QtQuick
import QtQuick.Controls.Basic
import Faceloom 1.0
import Perivox 1.0

// One action of the preset options popup.
ItemDelegate {
    id: row

    required property int actionType
    required property string actionLabel

    height: 40
    width: ListView.view ? ListView.view.width : 220
    Accessible.role: Accessible.ListItem
    Accessible.name: actionLabel

    contentItem: Text {
        leftPadding: 12
        rightPadding: 12
        verticalAlignment: Text.AlignVCenter
        text: row.actionLabel
        font: FontConstants.bodyPrimary
        elide: Text.ElideRight
        color: App.getColorSet("combobox-text", App.themeMode).normal
    }
    background: Rectangle {
        radius: 8
        color: App.getColorSet("combobox-background", App.themeMode).normal
        border.width: row.hovered ? 1 : 0
        border.color: App.getColorSet("combobox-border", App.themeMode).normal
    }
}
