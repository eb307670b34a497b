import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// The first-time teaching dialog on a balloon: icon, illustration, title, message, up to two pill
// buttons and a link.
WBalloon {
    id: root

    property int dialogMargins: 12
    property string iconName: ""
    property int illustrationWidth: 280
    property int illustrationHeight: 186
    property string svgImageName: ""
    property url imageSource: ""
    property url gifSource: ""
    property string dynamicSource: ""
    property string titleText: ""
    property string messageText: ""
    property string leftPillButtonText: ""
    property string rightPillButtonText: ""
    property string hyperLinkButtonText: ""
    property string backgroundColorSetName: "coachmarkteaching-background"
    property string textColorSetName: "coachmarkteaching-button-primary-text"
    property string themeType: App.themeMode
    readonly property var textColorSet: App.getColorSet(textColorSetName, themeType)
    readonly property alias closeButton: closeButton
    readonly property alias leftPillButton: leftPillButton
    readonly property alias rightPillButton: rightPillButton
    readonly property alias hyperLinkButton: hyperLinkButton

    signal closeButtonClicked()
    signal leftPillButtonClicked()
    signal rightPillButtonClicked()
    signal hyperLinkButtonClicked()

    function plain(text) {
        return text.replace(/<[^>]*>/g, "")
    }

    width: 400
    height: 386
    arrowSize: 10
    backgroundColor: {
        var colorSet = App.getColorSet(backgroundColorSetName, themeType)
        return colorSet.isValid ? colorSet.normal : "transparent"
    }
    borderColor: backgroundColor
    Accessible.role: Accessible.Dialog
    Accessible.name: qsTr("%1, dialog, %2").arg(plain(titleText)).arg(plain(messageText))

    Item {
        anchors.fill: parent
        anchors.leftMargin: root.dialogMargins + (root.arrowAnchor === WBalloon.Left ? root.arrowSize : 0)
        anchors.rightMargin: root.dialogMargins + (root.arrowAnchor === WBalloon.Right ? root.arrowSize : 0)
        anchors.topMargin: root.dialogMargins + (root.arrowAnchor === WBalloon.Top ? root.arrowSize : 0)
        anchors.bottomMargin: root.dialogMargins + (root.arrowAnchor === WBalloon.Bottom ? root.arrowSize : 0)

        WSvgIconButton {
            id: closeButton
            anchors.top: parent.top
            anchors.right: parent.right
            width: 20
            height: 20
            iconName: "cancel-bold"
            iconColorSetName: root.textColorSetName
            backgroundColorSetName: ""
            tooltip: qsTr("close")
            onClicked: root.closeButtonClicked()
        }

        Column {
            anchors.fill: parent
            spacing: 8

            WSvgIcon {
                visible: root.iconName !== ""
                width: 20
                height: 20
                svgName: root.iconName
                svgColorSetName: root.textColorSetName
            }

            Item {
                anchors.horizontalCenter: parent.horizontalCenter
                width: root.illustrationWidth
                height: root.illustrationHeight
                visible: root.svgImageName !== "" || String(root.imageSource) !== "" || String(root.gifSource) !== "" || root.dynamicSource !== ""

                WSvgImage {
                    anchors.fill: parent
                    visible: root.svgImageName !== ""
                    svgName: root.svgImageName
                }

                Image {
                    anchors.fill: parent
                    visible: root.svgImageName === "" && String(root.imageSource) !== ""
                    fillMode: Image.PreserveAspectFit
                    source: visible ? root.imageSource : ""
                }

                AnimatedImage {
                    anchors.fill: parent
                    visible: root.svgImageName === "" && String(root.imageSource) === "" && String(root.gifSource) !== ""
                    fillMode: Image.PreserveAspectFit
                    source: visible ? root.gifSource : ""
                    playing: visible
                }

                Loader {
                    anchors.fill: parent
                    active: root.svgImageName === "" && String(root.imageSource) === "" && String(root.gifSource) === "" && root.dynamicSource !== ""
                    sourceComponent: WDynamicAnimatedImage {
                        source: root.dynamicSource
                    }
                }
            }

            Text {
                width: parent.width
                text: root.titleText
                font: FontConstants.title
                wrapMode: Text.WordWrap
                color: ThemeUtils.getColor(null, root.textColorSet)
            }

            Text {
                width: parent.width
                text: root.messageText
                font: FontConstants.bodyPrimary
                wrapMode: Text.WordWrap
                color: ThemeUtils.getColor(null, root.textColorSet)
            }

            Row {
                anchors.right: parent.right
                spacing: 8

                WHyperlink {
                    id: hyperLinkButton
                    visible: root.hyperLinkButtonText !== ""
                    text: root.hyperLinkButtonText
                    textColorSetName: "coachmarkteaching-button-hyperlink-text"
                    onClicked: root.hyperLinkButtonClicked()
                }

                WPillButton {
                    id: leftPillButton
                    visible: root.leftPillButtonText !== ""
                    text: root.leftPillButtonText
                    backgroundColorSetName: "coachmarkteaching-button-secondary-background"
                    borderColorSetName: "coachmarkteaching-button-secondary-border"
                    textColorSetName: "coachmarkteaching-button-secondary-text"
                    onClicked: root.leftPillButtonClicked()
                }

                WPillButton {
                    id: rightPillButton
                    visible: root.rightPillButtonText !== ""
                    text: root.rightPillButtonText
                    backgroundColorSetName: "coachmarkteaching-button-primary-background"
                    textColorSetName: "coachmarkteaching-button-primary-text"
                    onClicked: root.rightPillButtonClicked()
                }
            }
        }
    }
}
