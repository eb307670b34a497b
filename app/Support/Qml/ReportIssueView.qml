import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// The issue report dialog: the form, then the result page once the mail program took the report.
// A report the mail program did not take closes the window.
Rectangle {
    id: root

    property var controller: null
    readonly property alias stack: stack
    readonly property alias form: form

    function closeWindow() {
        if (root.Window.window)
            root.Window.window.close()
    }

    objectName: "reportIssueView"
    width: 596
    implicitHeight: header.height + stack.implicitHeight + 24
    height: implicitHeight
    color: App.getColorSet("modal-primary-background", App.themeMode).normal
    Accessible.role: Accessible.Dialog
    Accessible.name: header.text

    Keys.onEscapePressed: closeWindow()

    Connections {
        target: root.controller
        function onReportSent(sent) {
            if (sent)
                stack.currentIndex = 1
            else
                root.closeWindow()
        }
    }

    Text {
        id: header
        x: 24
        y: 20
        height: 32
        text: qsTr("Report an issue")
        font: FontConstants.header
        color: App.getColorSet("text-primary", App.themeMode).normal
    }

    StackLayoutLite {
        id: stack
        anchors.top: header.bottom
        anchors.topMargin: 8
        x: 24
        width: parent.width - 48

        ReportIssueConent {
            id: form
            width: stack.width
            controller: root.controller
        }
        ReportIssueResult {
            width: stack.width
            controller: root.controller
            onCloseRequested: root.closeWindow()
        }
    }

    // Shows the child at currentIndex and takes its height.
    component StackLayoutLite: Item {
        property int currentIndex: 0
        implicitHeight: children.length > currentIndex ? children[currentIndex].implicitHeight : 0
        height: implicitHeight
        onCurrentIndexChanged: update()
        Component.onCompleted: update()
        function update() {
            for (var i = 0; i < children.length; ++i)
                children[i].visible = (i === currentIndex)
        }
    }
}
