import QtQuick
import Faceloom 1.0
import Perivox 1.0

// The plain box body: the texts, then the primary and secondary buttons at the end of the row.
Column {
    id: root

    property CommonMsgBoxController controller: null

    objectName: "plainBody"
    spacing: 20

    MsgBoxTexts {
        width: root.width
        caption: root.controller ? root.controller.contentCaptionText : ""
        description: root.controller ? root.controller.contentDescriptionText : ""
    }

    Row {
        anchors.right: parent.right
        spacing: 8

        MsgBoxButton {
            objectName: "primaryButton"
            primary: true
            text: root.controller ? root.controller.primaryBtnText : ""
            onClicked: root.controller.primaryButtonClicked()
        }
        MsgBoxButton {
            objectName: "secondaryButton"
            primary: false
            text: root.controller ? root.controller.secondaryBtnText : ""
            onClicked: root.controller.secondaryButtonClicked()
        }
    }
}
