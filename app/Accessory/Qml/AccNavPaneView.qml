import QtQuick
import Faceloom 1.0
import Perivox 1.0
import "qrc:/Qml"

// The left column of an opened accessory: its picture and name, and the list of its setting groups.
Item {
    id: root

    property AccNavController controller: AccNavController {}
    readonly property alias navList: navList
    readonly property alias editButton: editButton
    readonly property alias modelText: modelText

    width: 216
    height: 644

    Item {
        id: topRow
        width: parent.width
        height: Math.max(picture.height, modelText.height, editButton.visible ? editButton.height : 0)

        Image {
            id: picture
            width: 48
            height: 48
            sourceSize: Qt.size(width, height)
            anchors.verticalCenter: parent.verticalCenter
            source: root.controller ? root.controller.selectedImage : ""
            fillMode: Image.PreserveAspectFit
            Accessible.role: Accessible.Graphic
            Accessible.name: root.controller ? root.controller.selectedModel : ""
        }

        Text {
            id: modelText
            anchors.left: picture.right
            anchors.leftMargin: 8
            anchors.right: editButton.visible ? editButton.left : parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: root.controller ? root.controller.selectedModel : ""
            font: FontConstants.bodyPrimaryBold
            color: App.getColorSet("text-primary", App.themeMode).normal
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        FlRoundButton {
            id: editButton
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: root.controller ? root.controller.renameSupported : false
            buttonIcon: "edit-bold"
            buttonStyle: FlButtonStyle.Ghost
            buttonSize: FlButtonSize.S
            Accessible.name: qsTr("Edit name of %1").arg(root.controller ? root.controller.selectedModel : "")
            onClicked: root.controller.openRenameAccView()
        }
    }

    ListView {
        id: navList

        anchors.top: topRow.bottom
        anchors.topMargin: 16
        anchors.bottom: parent.bottom
        width: parent.width
        model: root.controller ? root.controller.navListModel : null
        spacing: 2
        interactive: false
        clip: true
        activeFocusOnTab: true
        highlightMoveDuration: 0
        Accessible.role: Accessible.List
        Accessible.name: qsTr("Settings page tab")
        delegate: AccNavPaneDelegate {}

        // A list without a current row (while it is rebuilt) has no group to tell.
        onCurrentIndexChanged: {
            if (root.controller && currentIndex >= 0 && root.controller.navListIndex !== currentIndex)
                root.controller.navListIndex = currentIndex
        }
        onCountChanged: {
            if (count > 0) {
                currentIndex = 0
                forceActiveFocus()
            }
        }
        Keys.onUpPressed: decrementCurrentIndex()
        Keys.onDownPressed: incrementCurrentIndex()

        Connections {
            target: root.controller
            function onNavListIndexChanged(index) {
                if (navList.currentIndex !== index)
                    navList.currentIndex = index
            }
        }
    }
}
