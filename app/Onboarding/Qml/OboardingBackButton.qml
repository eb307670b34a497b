import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The sign-in window's floating back button, laid above the page and the browser.
Rectangle {
    id: root

    property var controller: null

    objectName: "onboardingBackButton"
    width: 40
    height: 40
    color: App.getColorSet("onboarding-window-background", App.themeMode).normal

    WSvgIconButton {
        objectName: "backButton"
        anchors.fill: parent
        radius: width / 2
        iconWidth: 16
        iconHeight: 16
        iconName: Qt.application.layoutDirection === FlQt.RightToLeft ? "arrow-right-bold" : "arrow-left-bold"
        tooltip: qsTr("Back")
        visible: root.controller ? root.controller.backButtonVisible : false
        enabled: root.controller ? root.controller.controlItemsEnabled : false
        focusPolicy: FlQt.TabFocus
        onClicked: root.controller.backButtonClicked()
        Keys.onTabPressed: root.controller.backButtonTabPressed()
        Keys.onBacktabPressed: root.controller.backButtonBacktabPressed()
    }
}
