import QtQuick
import QtQuick.Controls
import Faceloom 1.0
import Perivox 1.0

// The tab column and the page of the selected tab. A tab shows a page only once its controller
// exists, which is not before the core has started (a spinner stands there until then); the home
// page also gets the page stack to push accessory pages on.
WRectangle {
    id: root

    property MainWindowController controller: null
    property var stackView: null

    readonly property var pageFiles: ({
        [MainWindowController.Home]: "MainHomePage.qml",
        [MainWindowController.AdminHome]: "MainAdminHomePage.qml",
        [MainWindowController.Settings]: "MainSettingsPage.qml",
        [MainWindowController.Support]: "MainSupportPage.qml",
        [MainWindowController.About]: "MainAboutPage.qml"
    })
    readonly property int tabId: controller ? controller.currentTabId : MainWindowController.Home
    readonly property var pageController: controller && controller.ready ? controller.getController(tabId) : null

    backgroundColorSetName: App.adminModeEnabled ? "admin-title-background" : "modal-secondary-background"

    onPageControllerChanged: {
        if (pageController && typeof pageController.focusGained === "function")
            pageController.focusGained()
    }

    MainTabSelector {
        id: tabs
        objectName: "tabSelector"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        controller: root.controller
    }

    // Until the core has started no page can be made; the page area says it is busy.
    Item {
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: tabs.right
        anchors.right: parent.right
        visible: root.controller !== null && !root.controller.ready

        WSpinner {
            objectName: "pageSpinner"
            width: 48
            height: 48
            rotateDuration: 3000
        }
    }

    Loader {
        id: page
        objectName: "pageLoader"
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: tabs.right
        anchors.right: parent.right
        source: root.pageController ? Qt.resolvedUrl(root.pageFiles[root.tabId]) : ""
        onLoaded: {
            item.controller = root.pageController
            if (item.hasOwnProperty("stackView"))
                item.stackView = root.stackView
            if (item.hasOwnProperty("pageStack"))
                item.pageStack = root.stackView
        }
    }
}
