import QtQuick
import QtQuick.Layouts
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A promotional banner with an action and a close button; a click elsewhere on it is clicked().
WRectangle {
    id: root

    enum Type { Transient }

    property int bannerType: FlBanner.Transient
    property string iconName: "launch-bold"
    property string headerText: ""
    property string subText: ""
    property string actionButtonText: qsTr("Show more")
    readonly property string textColorSetName: "banner-transient-text"
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property alias actionButton: actionButton
    readonly property alias closeButton: closeButton

    signal bannerActionButtonClicked()
    signal bannerCloseButtonClicked()
    signal clicked()

    backgroundColorSetName: "banner-transient-background"
    height: 56
    radius: 4
    Accessible.role: Accessible.AlertMessage
    Accessible.name: headerText + " " + subText
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true

    MouseArea {
        anchors.fill: parent
        onClicked: root.clicked()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        spacing: 12

        WSvgIcon {
            Layout.alignment: Qt.AlignVCenter
            visible: root.iconName !== ""
            width: 20
            height: 20
            svgName: root.iconName
            svgColorSetName: root.textColorSetName
        }

        Column {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            Text {
                width: parent.width
                text: root.headerText
                font: FontConstants.bodyPrimaryBold
                elide: Text.ElideRight
                color: ThemeUtils.getColor(null, root.textColorSet)
            }

            Text {
                width: parent.width
                visible: root.subText !== ""
                text: root.subText
                font: FontConstants.bodySecondary
                elide: Text.ElideRight
                color: ThemeUtils.getColor(null, root.textColorSet)
            }
        }

        FlPillButton {
            id: actionButton
            Layout.alignment: Qt.AlignVCenter
            text: root.actionButtonText
            buttonStyle: FlButtonStyle.Secondary
            buttonSize: FlButtonSize.S
            onClicked: root.bannerActionButtonClicked()
        }

        WSvgIconButton {
            id: closeButton
            Layout.alignment: Qt.AlignVCenter
            width: 20
            height: 20
            iconName: "cancel-bold"
            iconColorSetName: root.textColorSetName
            backgroundColorSetName: ""
            tooltip: qsTr("Close")
            onClicked: root.bannerCloseButtonClicked()
        }
    }
}
