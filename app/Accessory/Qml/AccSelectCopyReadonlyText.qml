import QtQuick
import QtQuick.Controls
import Faceloom 1.0
import Perivox 1.0

// A read-only line the user can select and copy, with a one-entry "Copy" menu. The menu is made on
// first use: a menu made with the window breaks the next application start in the same process.
TextInput {
    id: root

    property string contentText: ""
    property var copyMenu: null

    function openMenu(x, y) {
        if (selectedText === "")
            selectAll()
        if (!copyMenu)
            copyMenu = menuComponent.createObject(root)
        copyMenu.popup(x, y)
    }

    height: 22
    leftPadding: 0
    readOnly: true
    selectByMouse: true
    text: contentText
    font: FontConstants.bodyPrimary
    color: App.getColorSet("text-primary", App.themeMode).normal
    Accessible.role: Accessible.StaticText
    Accessible.name: contentText

    Keys.onPressed: function(event) {
        if (event.matches(StandardKey.Copy)) {
            copy()
            deselect()
            event.accepted = true
        } else if (event.key === Qt.Key_Escape) {
            focus = false
            event.accepted = true
        }
    }
    onActiveFocusChanged: if (!activeFocus) deselect()
    onEditingFinished: text = contentText

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onClicked: function(mouse) { root.openMenu(mouse.x, mouse.y) }
        onPressAndHold: function(mouse) {
            if (mouse.source !== Qt.MouseEventSynthesizedByQt)
                root.openMenu(mouse.x, mouse.y)
        }
    }

    Component {
        id: menuComponent
        FlContextMenu {
            onClosed: root.deselect()
            FlContextMenuItem {
                objectName: "copyMenuItem"
                text: qsTr("Copy")
                onTriggered: root.copy()
            }
        }
    }
}
