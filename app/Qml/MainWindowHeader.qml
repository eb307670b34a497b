import QtQuick
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// Back (while an accessory page is stacked over the body), title, minimise and close; dragging it
// moves the window.
WRectangle {
    id: root

    // The page stack of the window; the back button pops it.
    property var stackView: null

    signal backRequested()

    backgroundColorSetName: App.adminModeEnabled ? "admin-title-background" : "modal-secondary-background"

    DragHandler {
        target: null
        onActiveChanged: if (active && root.Window.window) root.Window.window.startSystemMove()
    }

    WSvgIconButton {
        id: backButton
        objectName: "backButton"
        anchors.left: parent.left
        width: visible ? 60 : 0
        height: parent.height
        visible: root.stackView !== null && root.stackView.depth > 1
        iconName: "back-regular_14"
        iconWidth: 14
        iconHeight: 14
        Accessible.name: qsTr("Back to Home")
        onClicked: root.backRequested()
    }

    WText {
        id: title
        objectName: "mainWindowTitle"
        anchors.left: backButton.right
        anchors.leftMargin: 12
        anchors.right: buttons.left
        anchors.verticalCenter: parent.verticalCenter
        text: root.Window.window ? root.Window.window.title : ""
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    Row {
        id: buttons

        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: parent.height

        WSvgIconButton {
            objectName: "minimizeButton"
            width: 46
            height: parent.height
            iconName: "minus-bold"
            tooltip: qsTr("Minimize")
            Accessible.name: qsTr("Minimize")
            onClicked: root.Window.window.showMinimized()
        }

        WSvgIconButton {
            objectName: "closeButton"
            width: 46
            height: parent.height
            iconName: "cancel-bold"
            tooltip: qsTr("Close")
            Accessible.name: qsTr("Close")
            onClicked: root.Window.window.close()
        }
    }
}
