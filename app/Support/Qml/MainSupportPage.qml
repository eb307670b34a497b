import QtQuick
import QtQuick.Controls.Basic
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"
import "qrc:/Qml/LinkOpener.js" as LinkOpener

// The support tab: the help centre, the issue report and, in the administrators' build of the
// program, the administrator mode switch.
FlScrollView {
    id: root

    property var controller: null
    readonly property string helpCenterUrl: "https://www.varen.com/go/perivox-help"
    readonly property alias helpButton: helpButton
    readonly property alias reportButton: reportButton
    readonly property alias adminSwitch: adminSwitch

    objectName: "mainSupportPage"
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
        function onFocusGained() { helpButton.forceActiveFocus() }
        function onReportIssueViewClosed() { reportButton.forceActiveFocus() }
    }

    Column {
        x: 24
        width: root.availableWidth - 48
        topPadding: 24
        bottomPadding: 24
        spacing: 12

        WText {
            text: qsTr("Support")
            font: FontConstants.header
            textColorSetName: "label-primary-text"
        }

        WText {
            text: qsTr("Help")
            textColorSetName: "label-primary-text"
        }
        WText {
            width: parent.width
            text: qsTr("Questions about your accessories app?")
            textColorSetName: "label-secondary-text"
            font: FontConstants.bodySecondary
            wrapMode: Text.Wrap
        }
        CurvedButton {
            id: helpButton
            objectName: "helpButton"
            text: qsTr("Help center")
            onClicked: LinkOpener.open(root.helpCenterUrl, "[Support]")
        }

        WText {
            text: qsTr("Logs")
            textColorSetName: "label-primary-text"
        }
        WText {
            width: parent.width
            text: qsTr("Collecting logs files takes few minutes. Report issue with following questions and share the logs file to technical support.")
            textColorSetName: "label-secondary-text"
            font: FontConstants.bodySecondary
            wrapMode: Text.Wrap
        }
        CurvedButton {
            id: reportButton
            objectName: "reportButton"
            text: qsTr("Report an issue")
            onClicked: if (root.controller) root.controller.reportAnIssue()
        }

        CommonSettingSwitch {
            id: adminSwitch
            objectName: "adminSwitch"
            width: parent.width
            visible: App.runningMode === "admin"
            settingName: qsTr("Admin Mode")
            settingDescription: qsTr("Enable Admin Mode to manage Secure Access features on your device. An admin activation code is required.")
            aChecked: root.controller ? root.controller.adminModeEnabled : false
            onToggled: if (root.controller) root.controller.trySetAdminModeEnabled(!root.controller.adminModeEnabled)
        }
    }
}
