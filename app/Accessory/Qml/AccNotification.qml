import QtQuick
import Faceloom 1.0
import Perivox 1.0

// An inline notice: an icon and up to `maxLineCount` lines of text on the alert background.
Rectangle {
    id: root

    property string iconName: ""
    property string notificationText: ""
    property string textColorSetName: "alertText-default"
    property int maxLineCount: 2

    implicitWidth: 400
    height: Math.max(32, noticeText.implicitHeight + 16)
    radius: 8
    color: App.getColorSet("alertBackground-default", App.themeMode).normal
    Accessible.role: Accessible.StaticText
    Accessible.name: notificationText

    FlSvgResource {
        id: icon
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        svgName: root.iconName
        svgColor: App.getColorSet(root.textColorSetName, App.themeMode).normal
    }
    WText {
        id: noticeText
        objectName: "notificationText"
        anchors.left: icon.right
        anchors.right: parent.right
        anchors.margins: 8
        anchors.verticalCenter: parent.verticalCenter
        text: root.notificationText
        textColorSetName: root.textColorSetName
        wrapMode: Text.Wrap
        maximumLineCount: root.maxLineCount
        elide: Text.ElideRight
    }
}
