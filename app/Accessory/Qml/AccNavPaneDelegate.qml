import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// One group of the navigation list: a pill with the group's icon, title and warning badge.
Rectangle {
    id: root

    readonly property bool isCurrent: ListView.isCurrentItem
    readonly property color textColor: App.getColorSet("text-primary", App.themeMode).normal

    width: ListView.view ? ListView.view.width : 216
    height: 40
    radius: height / 2
    color: App.getColorSet(isCurrent ? "tab-selected-background" : "tab-button-background", App.themeMode).normal
    Accessible.role: Accessible.PageTab
    Accessible.name: listItemName

    WSvgIcon {
        id: icon
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        height: root.height / 2
        width: height
        svgName: root.isCurrent ? listItemIcon : listItemIcon.replace("-bold", "-regular")
        svgColor: root.textColor
    }

    Text {
        anchors.left: icon.right
        anchors.leftMargin: 8
        anchors.right: badge.visible ? badge.left : parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: listItemName
        color: root.textColor
        font: root.isCurrent ? FontConstants.bodyPrimaryBold : FontConstants.bodyPrimary
        maximumLineCount: 1
        elide: Text.ElideRight
    }

    Rectangle {
        id: badge
        objectName: "badge"
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 12
        height: 12
        radius: 6
        visible: listItemBadgeVisible
        color: App.getColorSet("alertText-warning", App.themeMode).normal
    }

    TapHandler {
        onTapped: root.ListView.view.currentIndex = index
    }
}
