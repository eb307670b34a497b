import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The About tab: the program's name and version, the maker's legal pages and, unless the machine
// policy switches it off, the update check.
Item {
    id: root

    property var controller: null
    readonly property bool adminMode: App.adminModeEnabled
    readonly property var legalLinks: [
        { text: qsTr("Terms of service"), url: "https://www.varen.com/go/terms-of-service" },
        { text: qsTr("Privacy statement"), url: "https://www.varen.com/go/privacy" },
        { text: qsTr("Notices and disclaimers"), url: "https://www.varen.com/go/notices" },
        { text: qsTr("Third-party licenses and notices"), url: "https://www.varen.com/go/third-party-licenses" }
    ]

    objectName: "mainAboutPage"
    width: 620
    height: 720

    Connections {
        target: root.controller
        function onFocusGained() {
            checkButton.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    CurvedRectangle {
        anchors.fill: parent
        cornersRadius: [12, 12, 12, 12]
        gradientStartColorSetName: root.adminMode ? "admin-home-top-background" : "modal-tertiary-background"
        gradientEndColorSetName: root.adminMode ? "admin-home-bottom-background" : "modal-secondary-background"
    }

    Column {
        anchors.centerIn: parent
        width: parent.width - 48
        height: parent.height - 48
        spacing: 16

        Row {
            width: parent.width
            spacing: 16

            Image {
                width: 90
                height: 90
                source: "qrc:/Resources/quenlologo_128.ico"
                sourceSize: Qt.size(90, 90)
            }
            Column {
                width: parent.width - 106
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter

                WText {
                    width: parent.width
                    text: "Varen Perivox"
                    font: FontConstants.bodyPrimaryBold
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                }
                WText {
                    objectName: "versionText"
                    width: parent.width
                    text: qsTr("Version ") + (root.controller ? root.controller.getCurrentVersion() : "")
                    wrapMode: Text.Wrap
                }
                WText {
                    width: parent.width
                    text: qsTr("© Varen. All rights reserved.")
                    textColorSetName: "text-secondary"
                    wrapMode: Text.Wrap
                }
            }
        }

        Item { width: 1; height: 6 }
        WSeparator { width: parent.width }

        Repeater {
            model: root.legalLinks
            delegate: Column {
                width: parent.width
                spacing: 8
                HyperlinkIconButton {
                    text: modelData.text
                    svgName: "pop-out-bold"
                    onClicked: Qt.openUrlExternally(modelData.url)
                }
                WSeparator { width: parent.width }
            }
        }

        Column {
            objectName: "applicationSection"
            width: parent.width
            spacing: 12
            visible: root.controller ? !root.controller.autoUpgradeDisabled : false

            WText {
                text: qsTr("Application")
                font: FontConstants.bodyPrimaryBold
            }
            CurvedButton {
                id: checkButton
                objectName: "checkForUpdatesButton"
                height: 32
                leftPadding: 32
                rightPadding: 32
                cornersRadius: [16, 16, 16, 16]
                backgroundColorSetName: "button-primary-background"
                borderColorSetName: "button-primary-background"
                textColorSetName: "button-primary-text"
                text: qsTr("Check for updates")
                contentItem: Row {
                    spacing: 12
                    WSvgIcon {
                        width: 16
                        height: 16
                        anchors.verticalCenter: parent.verticalCenter
                        svgName: "refresh-bold"
                        svgColorSetName: "button-primary-text"
                    }
                    WText {
                        anchors.verticalCenter: parent.verticalCenter
                        text: checkButton.text
                        font: checkButton.font
                        textColorSetName: "button-primary-text"
                    }
                }
                onClicked: root.controller.checkForUpdates()
            }
        }
    }
}
