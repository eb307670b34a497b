import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The camera's media page: where photos and videos go, with buttons to open and change it.
Column {
    id: root

    property AccContentController controller: null
    readonly property alias openButton: openButton
    readonly property alias changeButton: changeButton
    readonly property alias pathText: pathText

    spacing: 8

    WText {
        width: root.width
        visible: root.controller ? root.controller.contentListSubtitle !== "" : false
        text: qsTr("Media file location")
        textColorSetName: "text-primary"
        Accessible.name: root.controller ? root.controller.contentListSubtitle : ""
    }
    AccSelectCopyReadonlyText {
        id: pathText
        objectName: "mediaPathText"
        width: root.width
        contentText: root.controller ? root.controller.mediaPath : ""
    }
    Row {
        spacing: 8
        FlPillButton {
            id: openButton
            objectName: "openMediaButton"
            height: 28
            buttonStyle: FlButtonStyle.Secondary
            buttonSize: FlButtonSize.S
            text: qsTr("Open")
            Accessible.name: qsTr("Open media file location")
            onClicked: root.controller.openMediaPath()
        }
        FlPillButton {
            id: changeButton
            objectName: "changeMediaButton"
            height: 28
            buttonStyle: FlButtonStyle.Secondary
            buttonSize: FlButtonSize.S
            text: qsTr("Change")
            Accessible.name: qsTr("Change media file location")
            onClicked: root.controller.changeMediaPath()
        }
    }
}
