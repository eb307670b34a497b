import QtQuick
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// The main window: its own header over the body.
WRectangle {
    id: root

    property MainWindowController controller: null

    width: 820
    height: 680
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    backgroundColorSetName: App.adminModeEnabled ? "admin-title-background" : "modal-secondary-background"

    Column {
        id: column

        anchors.fill: parent
        anchors.topMargin: Window.window && Window.window.visibility === Window.Maximized
                           ? 8 / Screen.devicePixelRatio : 0

        MainWindowHeader {
            id: header
            objectName: "mainWindowHeader"
            width: column.width
            height: 35
        }
    }
}
