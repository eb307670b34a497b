import QtQuick
import QtQuick.Controls.Basic
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// The settings tab: the taskbar icon, the appearance and the two firmware update switches. Each
// switch asks its controller for the opposite value and shows what the controller then holds.
FlScrollView {
    id: root

    property var controller: null
    readonly property alias traySwitch: traySwitch
    readonly property alias darkButton: darkButton
    readonly property alias lightButton: lightButton
    readonly property alias autoUpgradeSwitch: autoUpgradeSwitch
    readonly property alias toastSwitch: toastSwitch

    objectName: "mainSettingsPage"
    contentWidth: availableWidth
    clip: true
    background: Rectangle {
        gradient: Gradient {
            GradientStop {
                position: 0
                color: App.getColorSet(App.adminModeEnabled ? "admin-home-top-background"
                                                            : "modal-tertiary-background", App.themeMode).normal
            }
            GradientStop {
                position: 1
                color: App.getColorSet(App.adminModeEnabled ? "admin-home-bottom-background"
                                                            : "modal-secondary-background", App.themeMode).normal
            }
        }
    }

    Connections {
        target: root.controller
        function onFocusGained() { traySwitch.forceActiveFocus() }
    }

    Column {
        x: 24
        width: root.availableWidth - 48
        topPadding: 24
        bottomPadding: 24
        spacing: 16

        WText {
            text: qsTr("Settings")
            font: FontConstants.header
            textColorSetName: "label-primary-text"
        }

        CommonSettingSwitch {
            id: traySwitch
            objectName: "traySwitch"
            width: parent.width
            settingName: qsTr("App icon in taskbar")
            settingDescription: qsTr("Adds the app icon in the taskbar for quick access to the app.")
            aChecked: root.controller ? root.controller.trayIconEnabled : false
            activeFocusOnTab: true
            onToggled: if (root.controller) root.controller.trayIconEnabled = !root.controller.trayIconEnabled
            Keys.onSpacePressed: toggled()
        }

        WText {
            text: qsTr("Appearance")
            textColorSetName: "label-primary-text"
        }
        WText {
            width: parent.width
            text: qsTr("Choose how you want the application to look.")
            textColorSetName: "label-secondary-text"
            font: FontConstants.bodySecondary
            wrapMode: Text.Wrap
        }

        Row {
            id: themeRow
            spacing: 24

            Column {
                spacing: 6
                Image {
                    width: 140
                    height: 92
                    sourceSize: Qt.size(width, height)
                    source: "qrc:/Resources/dark-theme.svg"
                    fillMode: Image.PreserveAspectFit
                }
                FlRadioButton {
                    id: darkButton
                    objectName: "darkButton"
                    text: qsTr("Dark (default)")
                    checked: App.themeMode !== "light"
                    onClicked: App.themeMode = "default"
                    Keys.onRightPressed: { App.themeMode = "light"; lightButton.forceActiveFocus() }
                }
            }
            Column {
                spacing: 6
                Image {
                    width: 140
                    height: 92
                    sourceSize: Qt.size(width, height)
                    source: "qrc:/Resources/light-theme.svg"
                    fillMode: Image.PreserveAspectFit
                }
                FlRadioButton {
                    id: lightButton
                    objectName: "lightButton"
                    text: qsTr("Light")
                    checked: App.themeMode === "light"
                    onClicked: App.themeMode = "light"
                    Keys.onLeftPressed: { App.themeMode = "default"; darkButton.forceActiveFocus() }
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: App.getColorSet("label-secondary-text", App.themeMode).normal
            opacity: 0.3
        }

        CommonSettingSwitch {
            id: autoUpgradeSwitch
            objectName: "autoUpgradeSwitch"
            width: parent.width
            settingName: qsTr("Automatic firmware updates")
            settingDescription: qsTr("Automatically update firmware for connected headsets and cameras.")
            aChecked: root.controller ? root.controller.accAutoUpgEnabled : false
            onToggled: if (root.controller) root.controller.accAutoUpgEnabled = !root.controller.accAutoUpgEnabled
        }

        CommonSettingSwitch {
            id: toastSwitch
            objectName: "toastSwitch"
            width: parent.width
            settingName: qsTr("Firmware update notifications")
            settingDescription: qsTr("Be notified when firmware updates are available for connected headsets and cameras.")
            aChecked: root.controller ? root.controller.accUpdateToastEnabled : false
            onToggled: if (root.controller) root.controller.accUpdateToastEnabled = !root.controller.accUpdateToastEnabled
        }
    }

}
