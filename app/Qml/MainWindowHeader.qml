import QtQuick
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// Title, minimise and close; dragging it moves the window.
WRectangle {
    id: root

    backgroundColorSetName: App.adminModeEnabled ? "admin-title-background" : "modal-secondary-background"

    WMoveWindowArea {
        anchors.fill: parent
    }

    WText {
        id: title
        objectName: "mainWindowTitle"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: buttons.left
        anchors.verticalCenter: parent.verticalCenter
        text: Window.window ? Window.window.title : ""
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
            onClicked: Window.window.showMinimized()
        }

        WSvgIconButton {
            objectName: "closeButton"
            width: 46
            height: parent.height
            iconName: "cancel-bold"
            tooltip: qsTr("Close")
            Accessible.name: qsTr("Close")
            onClicked: Window.window.close()
        }
    }
}
