import QtQuick
import QtQuick.Controls.Basic
import Faceloom 1.0
import Perivox 1.0

// What the user sees once the mail program took the report.
Column {
    id: root

    property var controller: null
    readonly property color textColor: App.getColorSet("text-primary", App.themeMode).normal

    signal closeRequested()

    objectName: "reportIssueResult"
    spacing: 12

    Text { text: qsTr("Thanks for reporting your issue"); color: root.textColor; font: FontConstants.header }
    Image {
        width: 160
        height: 130
        sourceSize: Qt.size(width, height)
        source: "qrc:/Resources/report_issue_sent.png"
        fillMode: Image.PreserveAspectFit
    }
    Text {
        width: parent.width
        wrapMode: Text.Wrap
        text: qsTr("A support case has been created. We'll send an email with all the details.")
        color: root.textColor
        font: FontConstants.bodyPrimary
    }
    Text {
        objectName: "feedbackId"
        text: qsTr("Feedback ID: ") + (root.controller ? root.controller.feedbackID : "")
        color: root.textColor
        font: FontConstants.bodyPrimary
    }
    FlPillButton {
        objectName: "closeButton"
        buttonStyle: FlButtonStyle.Secondary
        buttonSize: FlButtonSize.M
        anchors.right: parent.right
        text: qsTr("Close")
        onClicked: root.closeRequested()
    }
}
