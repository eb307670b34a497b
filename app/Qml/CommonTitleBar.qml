import QtQuick
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// The title bar of the program's dialogs: dragging moves the window, the close button closes it.
WRectangle {
    id: root

    property string titleText: ""

    height: 32
    backgroundColorSetName: "modal-secondary-background"

    DragHandler {
        target: null
        onActiveChanged: if (active && root.Window.window) root.Window.window.startSystemMove()
    }

    WText {
        objectName: "titleBarText"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: closeButton.left
        anchors.verticalCenter: parent.verticalCenter
        text: root.titleText
        textColorSetName: "label-primary-text"
        elide: Text.ElideRight
        maximumLineCount: 1
    }

    WSvgIconButton {
        id: closeButton
        objectName: "titleBarCloseButton"
        anchors.right: parent.right
        width: 40
        height: parent.height
        iconName: "cancel-bold"
        iconWidth: 16
        iconHeight: 16
        backgroundColorSetName: "globalHeader-closeButton-background"
        iconColorSetName: "globalHeader-closeButton-text"
        Accessible.name: qsTr("Close")
        onClicked: root.Window.window.close()
    }
}
