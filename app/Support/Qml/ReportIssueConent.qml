import QtQuick
import QtQuick.Controls.Basic
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml/LinkOpener.js" as LinkOpener

// The report form. Its fields write straight into the controller; Send waits for the logs.
Column {
    id: root

    property var controller: null
    readonly property string privacyUrl: "https://www.varen.com/go/privacy"
    readonly property alias subjectField: subjectField
    readonly property alias detailArea: detailArea
    readonly property alias emailField: emailField
    readonly property alias sendButton: sendButton
    readonly property alias frequencyGrid: frequencyGrid
    readonly property var frequencyLabels: [qsTr("One time"), qsTr("Most of the time"), qsTr("Rarely"),
                                            qsTr("Always"), qsTr("Sometimes")]
    readonly property color errorColor: App.getColorSet("banner-error-text", App.themeMode).normal
    readonly property color textColor: App.getColorSet("text-primary", App.themeMode).normal
    readonly property color secondaryColor: App.getColorSet("text-secondary", App.themeMode).normal

    objectName: "reportIssueForm"
    spacing: 8

    Text { text: qsTr("Issue"); color: root.textColor; font: FontConstants.bodyPrimary }
    WTextField {
        id: subjectField
        objectName: "subjectField"
        width: parent.width
        focus: true
        placeholderText: qsTr("Required: add a short summary of the issue.")
        onTextChanged: if (root.controller) root.controller.issueSubject = text
        radius: 4
        borderColorSetName: subjectField.text === "" ? "banner-error-text" : "textinput-border"
    }

    Text { text: qsTr("Tell us about this issue"); color: root.textColor; font: FontConstants.bodyPrimary }
    FlScrollView {
        width: parent.width
        height: 100
        WTextArea {
            id: detailArea
            objectName: "detailArea"
            wrapMode: TextEdit.Wrap
            placeholderText: qsTr("Add any additional details we can use to help. Don't include anything personal or confidential.")
            onTextChanged: if (root.controller) root.controller.issueDetail = text
        }
    }

    Text { text: qsTr("How often do you experience the issue?"); color: root.textColor; font: FontConstants.bodyPrimary }
    Grid {
        id: frequencyGrid
        objectName: "frequencyGrid"
        columns: 2
        rows: 3
        columnSpacing: 24
        property int currentIndex: 0
        onCurrentIndexChanged: if (root.controller) root.controller.issueFrequency = currentIndex

        function move(step) {
            currentIndex = (currentIndex + step + 5) % 5
            frequencyRepeater.itemAt(currentIndex).forceActiveFocus()
        }

        Repeater {
            id: frequencyRepeater
            model: root.frequencyLabels
            delegate: FlRadioButton {
                required property int index
                required property string modelData
                text: modelData
                checked: frequencyGrid.currentIndex === index
                onClicked: frequencyGrid.currentIndex = index
                Keys.onRightPressed: frequencyGrid.move(1)
                Keys.onDownPressed: frequencyGrid.move(1)
                Keys.onLeftPressed: frequencyGrid.move(-1)
                Keys.onUpPressed: frequencyGrid.move(-1)
            }
        }
    }

    Text { text: qsTr("Send copy"); color: root.textColor; font: FontConstants.bodyPrimary }
    Text {
        width: parent.width
        text: qsTr("Enter an additional email of the person or team responsible for technical support.(Optional)")
        color: root.secondaryColor
        font: FontConstants.bodySecondary
        wrapMode: Text.Wrap
    }
    WTextField {
        id: emailField
        objectName: "emailField"
        width: parent.width
        placeholderText: qsTr("Admin email address")
        onTextChanged: if (root.controller) { root.controller.emailAddress = text; root.controller.checkEmailVaild(text) }
        onEditingFinished: if (root.controller) root.controller.checkEmailVaild(text)
        radius: 4
        borderColorSetName: root.controller && !root.controller.emailVaild ? "banner-error-text" : "textinput-border"
    }
    Text {
        objectName: "emailError"
        visible: root.controller ? !root.controller.emailVaild : false
        text: qsTr("Invalid email format. Please enter a valid email.")
        color: root.errorColor
        font: FontConstants.bodySecondary
    }

    Text {
        width: parent.width
        textFormat: Text.StyledText
        wrapMode: Text.Wrap
        color: root.secondaryColor
        font: FontConstants.bodySecondary
        text: qsTr("Your report and log files will be sent directly to Varen to resolve technical problems and may be shared with your user administrator. By sending this report, you accept the ")
              + "<a href=\"" + root.privacyUrl + "\">" + qsTr("Varen Online Privacy Statement and terms.") + "</a>"
        onLinkActivated: (link) => LinkOpener.open(link, "[ReportIssue]")
    }

    FlPillButton {
        id: sendButton
        objectName: "sendButton"
        anchors.right: parent.right
        width: 145
        buttonStyle: FlButtonStyle.Primary
        buttonSize: FlButtonSize.M
        text: root.controller && root.controller.logReady ? qsTr("Send") : qsTr("Collecting logs...")
        enabled: root.controller !== null && root.controller.logReady && subjectField.text !== ""
                 && root.controller.emailVaild
        onClicked: root.controller.sendReport()
    }
}
