import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import Faceloom 1.0
import Perivox 1.0

// The prompt's secondary button: opens the menu of the other choices, or, without a menu, closes
// the prompt (which the window manager takes as a dismissal). The menu is made on first use.
WButton {
    id: root

    property AccMultiUpgPreViewController controller: null
    property bool menuOpened: false
    readonly property var entries: controller ? controller.menuInfoList : []
    property var menu: null

    backgroundColorSetName: menuOpened ? "teamMarker-background-default" : "button-secondary-background"
    textColorSetName: "button-secondary-text"
    borderColorSetName: "button-secondary-border"
    topPadding: 0
    bottomPadding: 0
    hoverEnabled: true
    rightPadding: entries.length > 0 ? 32 : 12

    WSvgIcon {
        objectName: "menuArrow"
        visible: root.entries.length > 0
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 12
        height: 12
        svgName: root.menuOpened ? "arrow-up-filled" : "arrow-down-filled"
        svgColorSetName: root.textColorSetName
    }

    onClicked: {
        if (entries.length === 0) {
            root.Window.window.close()
            return
        }
        if (!menu)
            menu = menuComponent.createObject(root)
        if (menuOpened)
            menu.close()
        else
            menu.open()
        menuOpened = !menuOpened
    }

    Component {
        id: menuComponent

        WMenu {
            id: menu
            objectName: "preAlertMenu"
            x: root.width - width
            y: -height - 6
            backgroundColorSetName: "modal-primary-background"
            backgroundBolderColorSetName: "modal-primary-border"
            backgroundRadius: 4
            closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent

            onActiveFocusChanged: {
                if (activeFocus) {
                    console.log("Context menu gained focus")
                    if (count > 0)
                        itemAt(0).forceActiveFocus()
                } else if (!root.hovered) {
                    close()
                }
            }
            onClosed: {
                root.menuOpened = false
                root.forceActiveFocus()
            }

            Instantiator {
                model: root.entries
                delegate: WMenuItem {
                    objectName: "preAlertMenuItem" + index
                    text: modelData.actionText
                    textColorSetName: "label-primary-text"
                    topInset: 0
                    bottomInset: 0
                    leftInset: 0
                    rightInset: 0
                    focus: index === 0
                    Accessible.role: Accessible.Button
                    onTriggered: root.controller.menuAction(modelData.actionType)
                }
                onObjectAdded: (index, object) => menu.insertItem(index, object)
                onObjectRemoved: (index, object) => menu.removeItem(object)
            }
        }
    }
}
