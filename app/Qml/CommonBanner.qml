import QtQuick
import Faceloom 1.0
import Perivox 1.0

// A rounded notice with an icon and wrapped text; with withDismiss the user can hide it.
WRectangle {
    id: root

    property string bannerText: ""
    property string iconName: "warning-badge-filled"
    property bool withDismiss: false

    radius: 16
    height: 22 * Math.max(1, text.lineCount) + 10
    backgroundColorSetName: "modal-secondary-background"

    WSvgIcon {
        id: icon
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 16
        height: 16
        svgName: root.iconName
        svgColorSetName: "label-primary-text"
    }

    WText {
        id: text
        objectName: "bannerText"
        anchors.left: icon.right
        anchors.leftMargin: 8
        anchors.right: dismiss.visible ? dismiss.left : parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: root.bannerText
        textColorSetName: "label-primary-text"
        wrapMode: Text.Wrap
        lineHeight: 22
        lineHeightMode: Text.FixedHeight
    }

    WSvgIconButton {
        id: dismiss
        objectName: "bannerDismissButton"
        visible: root.withDismiss
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        width: 28
        height: 28
        radius: 14
        iconName: "cancel-bold"
        Accessible.name: qsTr("Close")
        onClicked: root.visible = false
    }
}
