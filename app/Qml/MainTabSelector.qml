import QtQuick
import QtQuick.Controls
import Faceloom 1.0
import Perivox 1.0

// The tab column: the primary navigation, the maker's logo and the signed-in user or sign-in.
WRectangle {
    id: root

    property MainWindowController controller: null

    width: 192
    backgroundColorSetName: App.adminModeEnabled ? "admin-title-background" : "modal-secondary-background"

    ListView {
        id: tabList
        objectName: "tabList"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        height: contentHeight
        spacing: 2
        interactive: false
        keyNavigationEnabled: true
        activeFocusOnTab: true
        Accessible.role: Accessible.PageTabList
        Accessible.name: "Primary navigation"
        model: root.controller ? root.controller.tabModel : []
        currentIndex: root.controller ? root.controller.currentIndex : 0
        onCurrentIndexChanged: {
            if (root.controller && currentIndex !== root.controller.currentIndex)
                root.controller.selectByIndex(currentIndex)
        }
        Keys.onTabPressed: (event) => { event.accepted = false }
        Keys.onBacktabPressed: (event) => { event.accepted = false }

        delegate: MainTabDelegate {
            objectName: "tabRow" + index
            width: ListView.view.width
            text: modelData.title
            iconName: modelData.icon
            selectedIconName: modelData.selectedIcon
            selected: ListView.isCurrentItem
            rowNumber: index + 1
            rowCount: ListView.view.count
            onClicked: root.controller.selectByIndex(index)
        }
    }

    Column {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        spacing: 12

        WSvgImage {
            objectName: "makerLogo"
            width: 60
            height: 32
            svgName: "varen-logo"
        }

        // Signed in: the avatar with its menu, and the user's name.
        Column {
            objectName: "signedInArea"
            width: parent.width
            spacing: 8
            visible: root.controller !== null && root.controller.isSignedIn

            WSeparator {
                width: parent.width
            }
            Row {
                spacing: 8
                WSvgIconButton {
                    id: avatarButton
                    objectName: "avatarButton"
                    width: 32
                    height: 32
                    radius: 16
                    iconName: "avatar"
                    iconWidth: 24
                    iconHeight: 24
                    Accessible.name: root.controller ? root.controller.userName : ""
                    // Opened above the avatar: at the pointer (popup()) the foot of the window
                    // would cut its last item off.
                    onClicked: userMenu.createObject(avatarButton).open()
                }
                WText {
                    objectName: "userNameText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 120
                    text: root.controller ? root.controller.userName : ""
                    elide: Text.ElideRight
                }
            }
            // Made when asked for: a popup made with the window would keep Qt's animation timer
            // busy for as long as the window lives.
            Component {
                id: userMenu
                FlContextMenu {
                    y: -height
                    FlContextMenuItem {
                        enabled: false
                        text: root.controller ? root.controller.userEmail : ""
                    }
                    FlContextMenuItem {
                        objectName: "signOutItem"
                        text: qsTr("Sign out")
                        onTriggered: root.controller.signOut()
                    }
                    onClosed: destroy()
                }
            }
        }

        // Not signed in: what an account brings, and the way to sign in.
        Column {
            objectName: "signedOutArea"
            width: parent.width
            spacing: 8
            visible: root.controller === null || !root.controller.isSignedIn

            Row {
                spacing: 4
                WText {
                    text: qsTr("Halvo Account")
                    anchors.verticalCenter: parent.verticalCenter
                }
                WSvgIconButton {
                    id: infoButton
                    width: 20
                    height: 20
                    iconName: "info-circle-regular"
                    Accessible.name: qsTr("Halvo sign in More Information. Sign in to maximize the app features for you and your company.")
                    tooltip: qsTr("Sign in to maximize the app features for you and your company.")
                }
            }
            IconButton {
                objectName: "signInButton"
                height: 32
                leftIcon: "halvo-helix"
                text: qsTr("Sign in")
                // The sign-in window needs the started core.
                enabled: root.controller !== null && root.controller.ready
                onClicked: root.controller.startOnbarding()
            }
        }
    }
}
