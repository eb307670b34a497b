import QtQuick
import QtQuick.Layouts
import Faceloom 1.0
import Perivox 1.0
import "ThemeUtils.js" as ThemeUtils

// A file tile: type icon, name, and size, sender and time; a progress ring while it uploads, and a
// banner below when the transfer failed.
ColumnLayout {
    id: root

    property string iconType: ""
    property string iconBackgroundColorSet: ""
    property string fileNameLabel: ""
    property string fileSize: ""
    property string senderName: ""
    property string timeText: ""
    property real uploadProgress: -1
    property int fileTransferFailedBannerType: -1
    property string fileTransferFailedBannerText: ""
    property string themeType: App.themeMode
    readonly property var detailColorSet: App.getColorSet("label-secondary-text", themeType)
    readonly property alias progress: progress
    readonly property alias banner: banner

    spacing: 4

    WFrame {
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        backgroundColorSetName: "content-file-list-item-background"
        borderColorSetName: "list-header-outline-secondary"
        borderWidth: 2
        radius: 8
        Accessible.role: Accessible.ListItem
        Accessible.name: root.fileNameLabel

        RowLayout {
            anchors.fill: parent
            anchors.margins: 2
            spacing: 8

            WRectangle {
                Layout.preferredWidth: 64
                Layout.fillHeight: true
                radius: 6
                backgroundColorSetName: root.iconBackgroundColorSet

                WSvgIcon {
                    anchors.centerIn: parent
                    height: 21
                    width: 21
                    svgName: root.iconType
                    svgColorSetName: "attachment-file-branded-sent-previewBox-icon"
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    Layout.fillWidth: true
                    text: root.fileNameLabel
                    font: FontConstants.bodyPrimaryBold
                    elide: Text.ElideMiddle
                    color: ThemeUtils.getColor(null, App.getColorSet("text-primary", root.themeType))
                }

                Row {
                    spacing: 4

                    Repeater {
                        model: [root.fileSize, root.senderName, root.timeText].filter(function(part) { return part !== "" })

                        Row {
                            spacing: 4

                            WSvgIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                visible: index > 0
                                width: 4
                                height: 4
                                svgName: "dot-divide"
                                svgColorSetName: "label-secondary-text"
                            }

                            Text {
                                text: modelData
                                font: FontConstants.bodySecondary
                                color: ThemeUtils.getColor(null, root.detailColorSet)
                            }
                        }
                    }
                }
            }

            WCircularProgressBar {
                id: progress
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
                Layout.rightMargin: 8
                visible: root.uploadProgress !== -1
                currentValue: Math.max(0, root.uploadProgress)
                barColorSetName: "spinner-progress-cursor"
                backgroundColorSetName: "spinner-progress-track"
            }
        }
    }

    FlAlertBanner {
        id: banner
        Layout.fillWidth: true
        bannerType: root.fileTransferFailedBannerType
        text: root.fileTransferFailedBannerText
    }
}
