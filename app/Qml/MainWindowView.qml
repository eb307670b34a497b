import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// The main window: its own header over a page stack whose first page is the body. The window owns
// the tray icon; without a tray host the icon is unavailable and closing the window quits instead.
WRectangle {
    id: root

    property MainWindowController controller: null
    // Asked again once the controller has its services: until the core has started there are none.
    readonly property var homeController: controller && controller.ready
                                          ? controller.getController(MainWindowController.Home) : null
    readonly property var settingsController: controller && controller.ready
                                              ? controller.getController(MainWindowController.Settings) : null
    readonly property alias stackView: stack

    width: 820
    height: 680
    LayoutMirroring.enabled: Qt.application.layoutDirection === Qt.RightToLeft
    LayoutMirroring.childrenInherit: true
    backgroundColorSetName: App.adminModeEnabled ? "admin-title-background" : "modal-secondary-background"
    focus: true

    // Leaves every accessory page stacked over the body.
    function goBackHome() {
        if (stack.depth > 1)
            stack.pop(null)
    }

    Keys.onEscapePressed: goBackHome()

    Connections {
        target: root.homeController
        ignoreUnknownSignals: true
        function onSelectedAccessoryClosed() { root.goBackHome() }
    }

    Column {
        id: column

        anchors.fill: parent
        anchors.topMargin: root.Window.window && root.Window.window.visibility === Window.Maximized
                           ? 8 / Screen.devicePixelRatio : 0

        MainWindowHeader {
            id: header
            objectName: "mainWindowHeader"
            width: column.width
            height: 35
            stackView: stack
            onBackRequested: stack.pop()
        }

        StackView {
            id: stack
            objectName: "pageStack"
            width: column.width
            height: column.height - header.height
            initialItem: MainWindowBody {
                objectName: "mainWindowBody"
                controller: root.controller
                stackView: stack
            }
        }
    }

    TrayIcon {
        id: tray
        objectName: "trayIcon"
        visible: root.settingsController !== null && root.settingsController.trayIconEnabled === true
        tooltip: App.applicationName
        iconSource: App.getIconSource()
        onActivated: App.showMainWindow()
        onAboutTriggered: {
            root.goBackHome()
            root.controller.selectByTabId(MainWindowController.About)
            App.showMainWindow()
        }
        onExitTriggered: App.tryToExitApp()
    }
}
